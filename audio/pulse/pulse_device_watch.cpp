/*
 * Follows which devices this program's playback and record streams are on, with the main loop's
 * lock held, and keeps them where they are wanted. Server events, moves of the record stream, a
 * restartable one-shot timer and a one-second tick all lead to Reassess. Reassess starts one look:
 * a few info requests whose answers fill a Look. The last answer runs Decide, which checks each
 * stream against its Place, moves streams back, sets the silence and posts notice text to the
 * window's thread. Only one look runs at a time, and a change during a look sets again_ so another
 * follows. Attach must come before anything is watched, and Detach clears the timers, the look and
 * the capture.
 */
#include "audio/pulse/pulse_device_watch.h"

#include <initializer_list>
#include <utility>

namespace vorlix::audio {
namespace {

// Delay of the second look after an event or move. Each new call restarts it, so a burst of events
// yields one look 300 ms after the last of them.
constexpr pa_usec_t kLookAgainAfter = 300 * PA_USEC_PER_MSEC;
// Interval of the periodic look; OnTick re-arms it each time it fires.
constexpr pa_usec_t kLookEvery = PA_USEC_PER_SEC;

// A null name becomes an empty string, which Follow treats as "on no device".
template <class Info>
std::string NameOf(const Info* info) {
    return info->name != nullptr ? info->name : "";
}

}  // namespace

// Frees the timers and drops the callbacks that hold this pointer.
DeviceWatch::~DeviceWatch() { Detach(); }

// Detach comes first, so a watch moving to a new connection frees the old connection's timers
// through the old api_ before it is replaced.
void DeviceWatch::Attach(pa_context* context, pa_mainloop_api* api) {
    Detach();
    context_ = context;
    api_ = api;
    pa_context_set_subscribe_callback(context_, &DeviceWatch::OnEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    // The subscription's answer is not awaited; only a request that cannot be sent at all counts
    // as failure.
    pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr);
    if (op == nullptr) {
        const std::string reason = pa_strerror(pa_context_errno(context_));
        // Clears the subscribe callback and the context before throwing, so nothing calls back
        // into a half-attached watch.
        Detach();
        throw SoundError("sound server: cannot follow its devices: " + reason);
    }
    pa_operation_unref(op);
    // The periodic tick is armed only here; later_ is armed on demand by LookAgainLater.
    tick_ = pa_context_rttime_new(context_, pa_rtclock_now() + kLookEvery, &DeviceWatch::OnTick, this);
}

// Also forgets the capture, so after a new Attach the record stream must be given again through
// WatchCapture.
void DeviceWatch::Detach() {
    ForgetCapture();
    // Both timers are freed through the api of the connection they were made on, then nulled.
    for (pa_time_event** timer : {&later_, &tick_}) {
        if (*timer != nullptr) api_->time_free(*timer);
        *timer = nullptr;
    }
    if (context_ != nullptr) pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    context_ = nullptr;
    // Answers still due from the old connection find no look to fill.
    look_.reset();
    again_ = false;
    // With empty Places, the first look on the next connection learns the wanted devices afresh.
    capturePlace_ = outputPlace_ = Place{};
}

// ForgetCapture releases any stream watched before, with its moved callback, before a reference of
// our own is taken on the new one.
void DeviceWatch::WatchCapture(pa_stream* stream, const std::string& requested,
                               std::function<void(bool)> hearsOwnOutput,
                               std::function<void(const std::string&)> reconnect) {
    ForgetCapture();
    capture_ = pa_stream_ref(stream);
    requested_ = requested;
    hearsOwnOutput_ = std::move(hearsOwnOutput);
    reconnect_ = std::move(reconnect);
    // The first look fills wanted from requested_, or else from where the stream is found.
    capturePlace_ = Place{};
    pa_stream_set_moved_callback(capture_, &DeviceWatch::OnCaptureMoved, this);
    Reassess();
}

// Only a stream already watched is replaced. wanted, away, toldOn and toldHearing_ carry over;
// only movedBack is cleared, since the new stream was made on the wanted device.
void DeviceWatch::CaptureRenewed(pa_stream* stream) {
    if (capture_ == nullptr) return;
    pa_stream_set_moved_callback(capture_, nullptr, nullptr);
    pa_stream_unref(capture_);
    capture_ = pa_stream_ref(stream);
    pa_stream_set_moved_callback(capture_, &DeviceWatch::OnCaptureMoved, this);
    capturePlace_.movedBack = false;
    // What a look under way learns of the old stream is of no use.
    if (look_) {
        look_->captureStale = true;
        look_->captureSource.reset();
    }
    // The new stream starts silent until a look says where it records.
    SetHearing(true);
    Reassess();
    LookAgainLater();
}

// Clears the notice state too, so a later stream starts untold; hearsOwnOutput_ is dropped without
// being called.
void DeviceWatch::ForgetCapture() {
    if (capture_ == nullptr) return;
    pa_stream_set_moved_callback(capture_, nullptr, nullptr);
    pa_stream_unref(capture_);
    capture_ = nullptr;
    hearsOwnOutput_ = nullptr;
    reconnect_ = nullptr;
    hearing_ = toldHearing_ = false;
}

void DeviceWatch::OnCaptureMoved(pa_stream*, void* userdata) {
    auto* self = static_cast<DeviceWatch*>(userdata);
    // Silence comes at once, as the stream may now be on a monitor; a look now and a later one
    // find out where it went.
    self->SetHearing(true);
    self->Reassess();
    self->LookAgainLater();
}

// Forwards every call, even one that changes nothing; Decide calls it only when the value changes.
void DeviceWatch::SetHearing(bool hearing) {
    hearing_ = hearing;
    if (hearsOwnOutput_) hearsOwnOutput_(hearing);
}

void DeviceWatch::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<DeviceWatch*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The removal of the very sink our one output was on, or the source the capture was on,
    // silences at once: the server moves the stream right away, before any look can say where.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE &&
        ((facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->outputSink_) ||
         (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == self->captureSource_))) {
        self->SetHearing(true);
    }
    // Any other event still leads to a look now and one later.
    self->Reassess();
    self->LookAgainLater();
}

void DeviceWatch::LookAgainLater() {
    // Without a connection there is nothing to time. Restarting the existing timer keeps a single
    // pending look.
    if (context_ == nullptr) return;
    const pa_usec_t at = pa_rtclock_now() + kLookAgainAfter;
    if (later_ != nullptr) {
        pa_context_rttime_restart(context_, later_, at);
    } else {
        later_ = pa_context_rttime_new(context_, at, &DeviceWatch::OnLater, this);
    }
}

void DeviceWatch::OnLater(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<DeviceWatch*>(userdata);
    // One-shot: the event is freed and later_ nulled, so the next LookAgainLater makes a new one.
    api->time_free(event);
    self->later_ = nullptr;
    self->Reassess();
}

void DeviceWatch::OnTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<DeviceWatch*>(userdata);
    // Re-armed before the look, so the tick keeps running whatever Reassess does.
    pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + kLookEvery);
    self->Reassess();
}

void DeviceWatch::Reassess() {
    // Requests are only sent on a ready connection.
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    if (look_) {
        // A look is under way: Answered starts another once it is done.
        again_ = true;
        return;
    }
    look_ = std::make_unique<Look>();
    Look* look = look_.get();
    // Counts only requests that were sent, so pending equals the number of final answers to come.
    const auto ask = [&](pa_operation* op) {
        if (op == nullptr) return;
        ++look->pending;
        pa_operation_unref(op);
    };
    // Answers that come after a dropped connection forgot the look find none.
    ask(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* self = static_cast<DeviceWatch*>(userdata);
            if (!self->look_) return;
            // Any nonzero eol, failure included, counts as this request's answer; the maps may
            // then stay partial.
            if (eol != 0) return self->Answered();
            if (info != nullptr) self->look_->sources[info->index] = {NameOf(info), info->monitor_of_sink};
        },
        this));
    ask(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* self = static_cast<DeviceWatch*>(userdata);
            if (!self->look_) return;
            if (eol != 0) return self->Answered();
            if (info != nullptr) self->look_->sinks[info->index] = NameOf(info);
        },
        this));
    ask(pa_context_get_sink_input_info_list(
        context_,
        [](pa_context* c, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* self = static_cast<DeviceWatch*>(userdata);
            if (!self->look_) return;
            if (eol != 0) return self->Answered();
            // Only sink inputs of this client, matched by the context's own index, count as this
            // program's playback.
            if (info != nullptr && info->client == pa_context_get_index(c)) {
                self->look_->playing[info->index] = info->sink;
            }
        },
        this));
    // The capture's own source output is asked for only once the stream is ready and has an index.
    if (capture_ != nullptr && pa_stream_get_state(capture_) == PA_STREAM_READY) {
        ask(pa_context_get_source_output_info(
            context_, pa_stream_get_index(capture_),
            [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                auto* self = static_cast<DeviceWatch*>(userdata);
                if (!self->look_) return;
                if (eol != 0) return self->Answered();
                // An answer about a stream that was renewed meanwhile is dropped.
                if (info != nullptr && !self->look_->captureStale) self->look_->captureSource = info->source;
            },
            this));
    }
    // With no request sent no answer would clear look_, and every later Reassess would stop at the
    // check above.
    if (look->pending == 0) look_.reset();
}

void DeviceWatch::Answered() {
    // The last answer decides. look_ is cleared before a new Reassess, which would otherwise
    // return at once.
    if (--look_->pending > 0) return;
    Decide();
    look_.reset();
    if (again_) {
        again_ = false;
        Reassess();
    }
}

std::string DeviceWatch::Follow(Place& place, const std::string& current, bool wantedThere, bool isCapture,
                                bool feedsBack, const std::function<void()>& moveBack) {
    const std::string device = isCapture ? "recording device " : "playback device ";
    const std::string stream = isCapture ? "input" : "output";
    // First sight of the stream: where it is becomes where it is wanted, and nothing is said. On
    // no device, wanted stays empty until a later look.
    if (place.wanted.empty()) {
        place.wanted = current;
        return "";
    }
    if (current == place.wanted) {
        // After a move back, the capture counts as settled only once the stream itself names the
        // wanted device too, not just the server's answer.
        if (place.movedBack && isCapture && capture_ != nullptr) {
            const char* on = pa_stream_get_device_name(capture_);
            if (on != nullptr && place.wanted == on) place.movedBack = false;
        } else {
            place.movedBack = false;
        }
        // Announces a return only when the device had gone.
        if (!place.away) return "";
        place.away = false;
        return "The " + device + place.wanted + " is back: the " + stream + " is on it again.";
    }
    const std::string moved =
        "sound server moved the " + stream + " to " + current + " until " + place.wanted + " is back.";
    // Wanted device gone: its departure is told once. Example: A goes while the input is on B,
    // which says "went away: moved to B"; a later move to C says "moved the input to C until A is
    // back".
    if (!wantedThere) {
        if (!place.away) {
            // Said at once, though the server may take a moment to move the
            // stream: where it went follows.
            place.away = true;
            place.toldOn = current;
            return "The " + device + place.wanted + " went away" + (current.empty() ? "." : ": the " + moved);
        }
        // Nothing more is said while the stream waits on no device, or stays where it was last
        // reported.
        if (current.empty() || current == place.toldOn) return "";
        place.toldOn = current;
        return "The " + moved;
    }
    // The wanted device is back while the stream is elsewhere: it is moved back silently, and a
    // later look on A tells "is back".
    if (place.away) {
        moveBack();
        return "";
    }
    // The server has not placed the stream yet: wait for a later look.
    if (current.empty()) return "";
    if (feedsBack) {
        // PipeWire's session manager may move the input so as the output's
        // device comes back. Said once, though it may take more than one
        // try to get it back.
        const bool told = place.movedBack;
        moveBack();
        if (told) return "";
        return "The " + stream + " was moved to " + current + ", where the input would record the receiver's " +
               "own output: it goes back to " + place.wanted + ".";
    }
    // Moved while the wanted device is still there: the user chose it.
    place.wanted = current;
    return isCapture ? "The input now comes from " + current + "." : "The output now plays on " + current + ".";
}

void DeviceWatch::Decide() {
    const Look& look = *look_;
    const auto sourceNamed = [&](const std::string& name) {
        for (const auto& [index, source] : look.sources) {
            if (source.name == name) return true;
        }
        return false;
    };
    const auto sinkNamed = [&](const std::string& name) {
        for (const auto& [index, sink] : look.sinks) {
            if (sink == name) return true;
        }
        return false;
    };
    std::string said;
    const auto add = [&](const std::string& text) {
        if (text.empty()) return;
        said += said.empty() ? text : " " + text;
    };

    // Where each stream is, and whether the input records the output.
    std::string outputOn, captureOn;
    std::set<uint32_t> playingTo;
    // The sinks this program plays to; a source that monitors one of them hears our own output.
    for (const auto& [input, sink] : look.playing) playingTo.insert(sink);
    // Reset each look, so the removal of a device the streams have left does not silence.
    outputSink_ = captureSource_ = PA_INVALID_INDEX;
    // The output is followed only with exactly one playback stream; with none or several, outputOn
    // stays empty.
    if (look.playing.size() == 1) {
        const auto on = look.sinks.find(look.playing.begin()->second);
        if (on != look.sinks.end()) {
            outputOn = on->second;
            outputSink_ = on->first;
        }
    }
    const bool capturing = capture_ != nullptr && look.captureSource;
    bool hearing = false;
    // A stream this look moves back: silence until the look after the
    // move says where both streams are.
    bool holdSilent = false;
    std::string reconnectTo;
    if (capturing) {
        const auto source = look.sources.find(*look.captureSource);
        if (source != look.sources.end()) {
            captureOn = source->second.name;
            captureSource_ = source->first;
            // Example: source 5 is the monitor of sink 2, and playing holds input 9 on sink 2, so
            // playingTo is {2} and hearing is true.
            hearing =
                source->second.monitorOf != PA_INVALID_INDEX && playingTo.count(source->second.monitorOf) != 0;
        }
        // Just after a move PipeWire's pulse layer names the device the
        // stream was moved to before it records from it, and goes on naming
        // it when its session manager puts the stream elsewhere: the device
        // the stream itself was last told it records from counts too.
        const char* recordsFrom = pa_stream_get_device_name(capture_);
        for (const auto& [index, each] : look.sources) {
            if (recordsFrom != nullptr && each.name == recordsFrom && each.monitorOf != PA_INVALID_INDEX &&
                playingTo.count(each.monitorOf) != 0) {
                hearing = true;
            }
        }
    }

    if (look.playing.size() == 1) {
        const uint32_t input = look.playing.begin()->first;
        // Moving the output back also holds silence until a look confirms where both streams are.
        add(Follow(outputPlace_, outputOn, sinkNamed(outputPlace_.wanted), false, hearing, [&] {
            holdSilent = true;
            pa_operation* op = pa_context_move_sink_input_by_name(context_, input, outputPlace_.wanted.c_str(),
                                                                  nullptr, nullptr);
            if (op != nullptr) pa_operation_unref(op);
        }));
    }
    if (capturing) {
        // A device asked for explicitly is wanted from the start; otherwise Follow learns it from
        // where the stream is.
        if (capturePlace_.wanted.empty() && !requested_.empty()) capturePlace_.wanted = requested_;
        const uint32_t captureIndex = pa_stream_get_index(capture_);
        add(Follow(capturePlace_, captureOn, sourceNamed(capturePlace_.wanted), true, hearing, [&] {
            holdSilent = true;
            // A second move back, before the first was seen to hold, asks for a new stream
            // instead.
            if (capturePlace_.movedBack && reconnect_) {
                // Moving it again would be undone again: a new stream,
                // asked for once this look is done with the old one.
                reconnectTo = capturePlace_.wanted;
                return;
            }
            capturePlace_.movedBack = true;
            pa_operation* op = pa_context_move_source_output_by_name(
                context_, captureIndex, capturePlace_.wanted.c_str(), nullptr, nullptr);
            if (op != nullptr) pa_operation_unref(op);
        }));
    }
    // Each change in hearing is told once, not on every look.
    if (hearing && !toldHearing_) {
        add("The input, " + captureOn + ", records the receiver's own output on " + outputOn +
            ": the receiver stays silent while it does.");
        toldHearing_ = true;
    } else if (!hearing && toldHearing_) {
        add("The input no longer records the receiver's own output: the receiver hears " + captureOn +
            " again.");
        toldHearing_ = false;
    }
    // holdSilent keeps silence during a move back even when the input does not hear the output
    // now.
    if ((hearing || holdSilent) != hearing_) SetHearing(hearing || holdSilent);
    // A move was just asked for: look again soon to see where it landed.
    if (holdSilent) LookAgainLater();
    // All notices of one look go out as one text.
    if (!said.empty()) Tell(said);
    // Called last, after the silence and the notices of this look are set.
    if (!reconnectTo.empty()) reconnect_(reconnectTo);
}

void DeviceWatch::Tell(const std::string& text) {
    // The weak reference is locked on the window's thread, so a target gone meanwhile gets
    // nothing.
    poster_.Post([target = notices_, text] {
        if (const std::shared_ptr<NoticeTarget> show = target.lock()) (*show)(text);
    });
}

}  // namespace vorlix::audio
