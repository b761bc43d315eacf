/*
 * Lists a sound server's recording and playback devices over a short connection of its own, and
 * checks that one device exists on the shared connection. ListPulseDevices keeps a private main
 * loop and context in a Listing. When the context is ready it sends three requests, counting each
 * in pending, and the loop quits when all have ended, on a failure, or at the deadline. The
 * defaults it gathers are then marked on the lists. CheckDevice instead works under PulseCore's
 * loop lock, and DeviceListText lays a listing out in aligned columns.
 */
#include "audio/pulse/pulse_devices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "audio/pulse/pulse_core.h"
#include "audio/sound.h"

namespace vorlix::audio {
namespace {

// What failed and the server's reason, with what a refused connection means.
std::string Because(const std::string& what, int error) {
    // pa_strerror turns the library's error code into its own text, and the refused case adds a
    // hint on top of that.
    std::string text = what + ": " + pa_strerror(error);
    if (error == PA_ERR_CONNECTIONREFUSED) text += "; no PipeWire or PulseAudio server seems to be running";
    return text;
}

// The conversation with the server, on a main loop run by this thread.
struct Listing {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    SoundDevices devices;
    std::string defaultSource;
    std::string defaultSink;
    // Raised only for requests that were actually sent (see Ask), and lowered by Done once for
    // each answer that ends.
    int pending = 0;  // answers still to come
    bool timedOut = false;
    std::string failure;

    // Runs on every throw in ListPulseDevices after the Listing is made. The context is
    // disconnected and released before the loop it was made on is freed.
    ~Listing() {
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_mainloop_free(loop);
    }

    void Done() {
        // Quit status 0 marks success; Fail uses 1.
        if (--pending == 0) pa_mainloop_quit(loop, 0);
    }
    void Fail(const std::string& what) {
        // Only the first failure is kept, so a later TERMINATED after FAILED cannot overwrite the
        // earlier reason.
        if (failure.empty()) failure = Because(what, pa_context_errno(context));
        pa_mainloop_quit(loop, 1);
    }
};

std::string Server() {
    // A set, non-empty PULSE_SERVER is named by its value followed by " (PULSE_SERVER)"; an unset
    // or empty one gives the generic phrase.
    const char* server = std::getenv("PULSE_SERVER");
    return server != nullptr && *server != '\0' ? std::string(server) + " (PULSE_SERVER)"
                                                : std::string("the user's sound server");
}

// Serves both pa_source_info and pa_sink_info, which share name and description. A null field
// becomes an empty string, and isDefault stays false until MarkDefault runs.
template <typename Info>
void Add(std::vector<SoundDevice>& to, const Info* info) {
    to.push_back({info->name != nullptr ? info->name : "",
                  info->description != nullptr ? info->description : "", false});
}

void Ask(Listing& l) {
    // A null operation means the request could not be sent: Fail records why and quits the loop.
    // Otherwise the answer is counted, and only this reference is dropped, since the callback
    // carries &l.
    const auto ask = [&](pa_operation* op, const char* what) {
        if (op == nullptr) {
            l.Fail(what);
            return;
        }
        ++l.pending;
        pa_operation_unref(op);
    };
    ask(pa_context_get_server_info(
            l.context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& listing = *static_cast<Listing*>(data);
                // A missing info still counts as done; the defaults then stay empty and
                // MarkDefault marks no named device.
                if (info != nullptr) {
                    if (info->default_source_name != nullptr) listing.defaultSource = info->default_source_name;
                    if (info->default_sink_name != nullptr) listing.defaultSink = info->default_sink_name;
                }
                listing.Done();
            },
            &l),
        "asking for the defaults");
    ask(pa_context_get_source_info_list(
            l.context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& listing = *static_cast<Listing*>(data);
                // The list callback is called once per device with eol 0. Any nonzero eol ends the
                // list, and only that end counts toward Done.
                if (eol != 0) {
                    listing.Done();
                } else if (info != nullptr) {
                    Add(listing.devices.sources, info);
                }
            },
            &l),
        "asking for the recording devices");
    ask(pa_context_get_sink_info_list(
            l.context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& listing = *static_cast<Listing*>(data);
                if (eol != 0) {
                    listing.Done();
                } else if (info != nullptr) {
                    Add(listing.devices.sinks, info);
                }
            },
            &l),
        "asking for the playback devices");
}

void MarkDefault(std::vector<SoundDevice>& devices, const std::string& name) {
    // Writes every device's flag, clearing it where the name differs, so each device named by the
    // default is marked and all others are not.
    for (SoundDevice& d : devices) d.isDefault = d.name == name;
}

// Answers of the server's introspection, filled on the library's thread.
struct Lookup {
    // found is set only by the by-name callbacks. loop is what they signal so the waiting thread
    // wakes.
    pa_threaded_mainloop* loop = nullptr;
    std::string defaultSink, defaultSource;
    bool found = false;
};

}  // namespace

void CheckDevice(PulseCore& core, const std::string& op, const std::string& device, bool sink) {
    Lock lock(core.Loop());
    core.CheckConnected(op);
    Lookup lookup;
    lookup.loop = core.Loop();
    std::string name = device;
    std::string namedBy;
    // The device is chosen in this order: the one passed in, then PULSE_SINK or PULSE_SOURCE, then
    // the server's default. namedBy only adds wording to the error text.
    if (name.empty()) {
        const char* variable = sink ? "PULSE_SINK" : "PULSE_SOURCE";
        const char* env = std::getenv(variable);
        if (env != nullptr && *env != '\0') {
            name = env;
            namedBy = std::string(", the one ") + variable + " names";
        }
    }
    if (name.empty()) {
        core.Finish(op, pa_context_get_server_info(
                            core.Context(),
                            [](pa_context*, const pa_server_info* info, void* userdata) {
                                auto* l = static_cast<Lookup*>(userdata);
                                if (info != nullptr) {
                                    if (info->default_sink_name) l->defaultSink = info->default_sink_name;
                                    if (info->default_source_name) l->defaultSource = info->default_source_name;
                                }
                                pa_threaded_mainloop_signal(l->loop, 0);
                            },
                            &lookup));
        // If the server gave no info or no default, name stays empty and the next check throws.
        name = sink ? lookup.defaultSink : lookup.defaultSource;
    }
    const char* kind = sink ? "playback device" : "recording device";
    // For example, op "Open" with sink true gives "Open: the sound server has no playback device".
    if (name.empty()) throw SoundError(op + ": the sound server has no " + std::string(kind));
    if (sink) {
        core.Finish(op, pa_context_get_sink_info_by_name(
                            core.Context(), name.c_str(),
                            [](pa_context*, const pa_sink_info* info, int, void* userdata) {
                                auto* l = static_cast<Lookup*>(userdata);
                                // info is null on the closing call and when no device has that
                                // name, so found becomes true only when a device was reported.
                                if (info != nullptr) l->found = true;
                                pa_threaded_mainloop_signal(l->loop, 0);
                            },
                            &lookup));
    } else {
        core.Finish(op, pa_context_get_source_info_by_name(
                            core.Context(), name.c_str(),
                            [](pa_context*, const pa_source_info* info, int, void* userdata) {
                                auto* l = static_cast<Lookup*>(userdata);
                                if (info != nullptr) l->found = true;
                                pa_threaded_mainloop_signal(l->loop, 0);
                            },
                            &lookup));
    }
    if (!lookup.found) {
        throw SoundError(op + ": the sound server has no " + std::string(kind) + " named " + name + namedBy +
                         "; it answered: " + core.Reason());
    }
}

SoundDevices ListPulseDevices(const std::string& appName, std::chrono::milliseconds timeout) {
    Listing l;
    l.loop = pa_mainloop_new();
    // Each throw from here on leaves clean-up to Listing's destructor.
    if (l.loop == nullptr) throw SoundError("sound server: cannot make a main loop");
    pa_mainloop_api* api = pa_mainloop_get_api(l.loop);
    LetFileSizeLimitFailWrites();
    l.context = pa_context_new(api, appName.c_str());
    if (l.context == nullptr) throw SoundError("sound server: cannot make a context");

    pa_context_set_state_callback(
        l.context,
        [](pa_context* c, void* data) {
            auto& listing = *static_cast<Listing*>(data);
            switch (pa_context_get_state(c)) {
                // READY sends the three requests; FAILED and TERMINATED record a failure and quit;
                // the states in between are ignored.
                case PA_CONTEXT_READY: Ask(listing); break;
                case PA_CONTEXT_FAILED:
                case PA_CONTEXT_TERMINATED: listing.Fail("cannot connect to " + Server()); break;
                default: break;
            }
        },
        &l);
    // A server that takes connections but never answers must not hold the
    // command up for ever.
    timeval deadline{};
    // pa_gettimeofday fills deadline with now and returns it. For example, the default 10 s adds
    // 10000 × 1000 = 10,000,000 µs.
    pa_timeval_add(pa_gettimeofday(&deadline), static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto& listing = *static_cast<Listing*>(data);
            listing.timedOut = true;
            // timedOut is checked first after the run, so a timeout is reported even if a failure
            // was also recorded.
            pa_mainloop_quit(listing.loop, 1);
        },
        &l);

    // A null server lets the library choose, and Server() names PULSE_SERVER when it is set.
    if (pa_context_connect(l.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        throw SoundError("sound server: " +
                         Because("cannot connect to " + Server(), pa_context_errno(l.context)));
    }
    int status = 0;
    // Blocks until one of the three quits above. The status is not consulted; the outcome is read
    // from timedOut and failure.
    pa_mainloop_run(l.loop, &status);
    if (l.timedOut) {
        throw SoundError("sound server: " + Server() + " did not answer within " +
                         std::to_string(timeout.count() / 1000) + " s");
    }
    if (!l.failure.empty()) throw SoundError("sound server: " + l.failure);
    MarkDefault(l.devices.sources, l.defaultSource);
    MarkDefault(l.devices.sinks, l.defaultSink);
    // Moved out before l's destructor tears the connection down.
    return std::move(l.devices);
}

std::string DeviceListText(const SoundDevices& devices) {
    std::string text;
    const auto section = [&](const char* heading, const std::vector<SoundDevice>& list) {
        text += heading;
        // An empty list prints "(none)"; width stays 0 and the loops below do nothing.
        if (list.empty()) text += "  (none)\n";
        size_t width = 0;
        // Descriptions start two spaces past the longest name. With names "a" and "abc", width is
        // 3: "a" gets 4 spaces of padding and "abc" gets 2.
        for (const SoundDevice& d : list) width = std::max(width, d.name.size());
        for (const SoundDevice& d : list) {
            std::string line = "  " + d.name;
            // Padding is added only when something follows it, so a bare name leaves no trailing
            // spaces.
            if (!d.description.empty() || d.isDefault) line += std::string(width - d.name.size() + 2, ' ');
            line += d.description;
            // With no description, "(default)" follows the padding directly, without a leading
            // space.
            if (d.isDefault) line += d.description.empty() ? "(default)" : " (default)";
            text += line + "\n";
        }
    };
    section("Recording devices, for --source NAME:\n", devices.sources);
    section("Playback devices, for --sink NAME:\n", devices.sinks);
    return text;
}

}  // namespace vorlix::audio
