#include "audio/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/event_table.h"

namespace vorlix {
namespace {

// How long a request may wait for the server before it counts as failed.
constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t kCaptureFragment = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPlaybackLatency = 20 * PA_USEC_PER_MSEC;

// The main loop's lock: the one lock between the window's thread and the
// library's thread.
class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// One connection to the server, shared by every object the root makes, so
// it stays until the last of them is released.
class PulseCore {
public:
    PulseCore(EventPoster& poster, const std::string& appName) : poster_(poster) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) throw SoundError("sound server: cannot make a main loop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), appName.c_str());
        if (context_ == nullptr) {
            pa_threaded_mainloop_free(loop_);
            throw SoundError("sound server: cannot make a context");
        }
        pa_context_set_state_callback(context_, &PulseCore::Wake, this);
        try {
            if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
                throw SoundError("sound server: " + Reason());
            }
            if (pa_threaded_mainloop_start(loop_) < 0) {
                throw SoundError("sound server: cannot start the main loop");
            }
            Lock lock(loop_);
            Wait("sound server", [&] {
                const pa_context_state_t s = pa_context_get_state(context_);
                if (!PA_CONTEXT_IS_GOOD(s)) throw SoundError("sound server: " + Reason());
                return s == PA_CONTEXT_READY;
            });
        } catch (...) {
            Close();
            throw;
        }
    }
    ~PulseCore() { Close(); }
    PulseCore(const PulseCore&) = delete;
    PulseCore& operator=(const PulseCore&) = delete;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    EventPoster& Poster() const { return poster_; }

    std::string Reason() const { return pa_strerror(pa_context_errno(context_)); }

    // With the lock held: throws unless the connection and `stream` are fine.
    void CheckAlive(const std::string& operation, pa_stream* stream = nullptr) const {
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            throw SoundError(operation + ": lost the sound server (" + Reason() + ")");
        }
        if (stream != nullptr && pa_stream_get_state(stream) != PA_STREAM_READY) {
            throw SoundError(operation + ": the sound server closed the stream (" + Reason() + ")");
        }
    }

    // With the lock held: waits until done() holds. Throws when the
    // connection fails meanwhile or the server does not answer in time.
    template <class Done>
    void Wait(const std::string& operation, Done done) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{loop_};
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), kAnswerLimit);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        pa_time_event* event = api->time_new(
            api, &at,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
                auto* t = static_cast<Timer*>(userdata);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        try {
            while (!done()) {
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                    throw SoundError(operation + ": lost the sound server (" + Reason() + ")");
                }
                if (timer.expired) throw SoundError(operation + ": the sound server did not answer");
                pa_threaded_mainloop_wait(loop_);
            }
        } catch (...) {
            api->time_free(event);
            throw;
        }
        api->time_free(event);
    }

    // With the lock held: waits for a request to the server to finish.
    void Finish(const std::string& operation, pa_operation* op) {
        if (op == nullptr) throw SoundError(operation + ": " + Reason());
        try {
            Wait(operation, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        } catch (...) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            throw;
        }
        pa_operation_unref(op);
    }

    // With the lock held: sends a request whose answer nobody waits for.
    void Send(const std::string& operation, pa_operation* op) {
        if (op == nullptr) throw SoundError(operation + ": " + Reason());
        pa_operation_unref(op);
    }

    static void Wake(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseCore*>(userdata)->loop_, 0);
    }

private:
    void Close() {
        if (context_ != nullptr) {
            {
                Lock lock(loop_);
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
            context_ = nullptr;
        }
        if (loop_ != nullptr) {
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    EventPoster& poster_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

pa_sample_spec SampleSpec(const BufferDesc& desc, const std::string& operation) {
    const PcmFormat& f = desc.format;
    if (f.formatTag != 1 || f.bitsPerSample != 16 || f.channels < 1 || f.channels > 2 ||
        f.blockAlign != 2 * f.channels || f.samplesPerSec <= 0 || desc.bufferBytes <= 0 ||
        desc.bufferBytes % f.blockAlign != 0) {
        throw SoundError(operation + ": only 16-bit PCM in whole frames is offered");
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(f.samplesPerSec),
                        static_cast<uint8_t>(f.channels)};
    return spec;
}

// A new stream whose every change of state wakes a thread waiting on it.
pa_stream* NewStream(PulseCore& core, const std::string& operation, const char* name,
                     const pa_sample_spec& spec) {
    pa_stream* stream = pa_stream_new(core.Context(), name, &spec, nullptr);
    if (stream == nullptr) throw SoundError(operation + ": " + core.Reason());
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        core.Loop());
    return stream;
}

void AwaitReady(PulseCore& core, pa_stream* stream, const std::string& operation) {
    core.Wait(operation, [&] {
        const pa_stream_state_t s = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(s)) throw SoundError(operation + ": " + core.Reason());
        return s == PA_STREAM_READY;
    });
}

void DropStream(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

const char* DeviceOrDefault(const std::string& device) {
    return device.empty() ? nullptr : device.c_str();
}

class PulseCaptureBuffer : public CaptureBuffer {
public:
    PulseCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                       const std::string& source, std::weak_ptr<EventTable> events)
        : core_(std::move(core)), events_(std::move(events)),
          buffer_(static_cast<size_t>(desc.bufferBytes), 0) {
        const std::string op = "CaptureDevice.CreateCaptureBuffer";
        const pa_sample_spec spec = SampleSpec(desc, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op);
        stream_ = NewStream(*core_, op, "Vorlix capture", spec);
        pa_stream_set_state_callback(stream_, &PulseCaptureBuffer::OnState, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureBuffer::OnRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kCaptureFragment, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_START_CORKED);
        try {
            if (pa_stream_connect_record(stream_, DeviceOrDefault(source), &attr, flags) < 0) {
                throw SoundError(op + ": " + core_->Reason());
            }
            AwaitReady(*core_, stream_, op);
        } catch (...) {
            DropStream(stream_);
            throw;
        }
    }
    ~PulseCaptureBuffer() override {
        Lock lock(core_->Loop());
        DropStream(stream_);
    }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        const std::string op = "CaptureBuffer.SetNotificationPositions";
        std::vector<NotifyPosition> list(positions, positions + std::max(count, 0));
        for (const auto& n : list) CheckRange(n.offset, 1, buffer_.size(), 0, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        notify_ = std::move(list);
    }
    void Start(int32_t flags) override {
        const std::string op = "CaptureBuffer.Start";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        if (capturing_) return;
        // What the server still held from before the last Stop is old sound.
        core_->Send(op, pa_stream_flush(stream_, nullptr, nullptr));
        core_->Send(op, pa_stream_cork(stream_, 0, nullptr, nullptr));
        capturing_ = true;
    }
    void Stop() override {
        const std::string op = "CaptureBuffer.Stop";
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        capturing_ = false;
        core_->Send(op, pa_stream_cork(stream_, 1, nullptr, nullptr));
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        const std::string op = "CaptureBuffer.ReadBuffer";
        CheckRange(start, bytes, buffer_.size(), flags, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        std::memcpy(dest, buffer_.data() + start, static_cast<size_t>(bytes));
    }

private:
    // Library thread, lock held. When the stream fails while capturing (the
    // server went away), no notification would come any more and the window
    // would never learn of it: one last notification lets its next read fail.
    static void OnState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        pa_threaded_mainloop_signal(self->core_->Loop(), 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->capturing_ &&
            !self->notify_.empty()) {
            self->capturing_ = false;
            self->core_->Poster().Post(EventTable::Signal(self->events_, self->notify_.front().eventId));
        }
    }

    // Library thread, lock held.
    static void OnRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            if (self->capturing_) self->Store(static_cast<const uint8_t*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    // Copies into the looping buffer (a hole in the stream as silence) and
    // signals each notification offset the capture position passes.
    void Store(const uint8_t* data, size_t bytes) {
        while (bytes > 0) {
            const size_t take = std::min(bytes, buffer_.size() - position_);
            if (data != nullptr) {
                std::memcpy(buffer_.data() + position_, data, take);
                data += take;
            } else {
                std::memset(buffer_.data() + position_, 0, take);
            }
            for (const NotifyPosition& n : notify_) {
                const auto offset = static_cast<size_t>(n.offset);
                if (offset >= position_ && offset < position_ + take) {
                    core_->Poster().Post(EventTable::Signal(events_, n.eventId));
                }
            }
            position_ = (position_ + take) % buffer_.size();
            bytes -= take;
        }
    }

    std::shared_ptr<PulseCore> core_;
    std::weak_ptr<EventTable> events_;
    pa_stream* stream_ = nullptr;
    // Guarded by the main loop's lock.
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    bool capturing_ = false;
    std::vector<NotifyPosition> notify_;
};

class PulseOutputBuffer : public OutputBuffer {
public:
    PulseOutputBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc, const std::string& sink)
        : core_(std::move(core)), buffer_(static_cast<size_t>(desc.bufferBytes), 0),
          frameBytes_(desc.format.blockAlign) {
        const std::string op = "OutputDevice.CreateSoundBuffer";
        spec_ = SampleSpec(desc, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op);
        stream_ = NewStream(*core_, op, "Vorlix output", spec_);
        pa_stream_set_write_callback(stream_, &PulseOutputBuffer::OnWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackLatency, &spec_));
        // No prebuffering: after an underrun playback goes on in time
        // instead of waiting, so the play cursor keeps to the clock.
        attr.prebuf = 0;
        attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        try {
            if (pa_stream_connect_playback(stream_, DeviceOrDefault(sink), &attr, flags, nullptr,
                                           nullptr) < 0) {
                throw SoundError(op + ": " + core_->Reason());
            }
            AwaitReady(*core_, stream_, op);
        } catch (...) {
            DropStream(stream_);
            throw;
        }
    }
    ~PulseOutputBuffer() override {
        Lock lock(core_->Loop());
        DropStream(stream_);
    }

    void GetCurrentPosition(CursorPositions& cursors) override {
        Lock lock(core_->Loop());
        core_->CheckAlive("OutputBuffer.GetCurrentPosition", stream_);
        cursors.playPos = PlayCursor();
        cursors.writePos = static_cast<int32_t>(playing_ ? feedPos_ : stoppedAt_);
    }
    void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) override {
        const std::string op = "OutputBuffer.WriteBuffer";
        CheckRange(start, bytes, buffer_.size(), flags, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        std::memcpy(buffer_.data() + start, source, static_cast<size_t>(bytes));
    }
    void SetCurrentPosition(int32_t position) override {
        const std::string op = "OutputBuffer.SetCurrentPosition";
        CheckRange(position, 1, buffer_.size(), 0, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        const size_t at = static_cast<size_t>(position) - static_cast<size_t>(position) % frameBytes_;
        if (playing_) {
            PlayFrom(at);
        } else {
            stoppedAt_ = at;
        }
    }
    void Play(int32_t flags) override {
        const std::string op = "OutputBuffer.Play";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        if (playing_) return;
        playing_ = true;
        PlayFrom(stoppedAt_);
    }
    void Stop() override {
        const std::string op = "OutputBuffer.Stop";
        Lock lock(core_->Loop());
        core_->CheckAlive(op, stream_);
        if (!playing_) return;
        stoppedAt_ = static_cast<size_t>(PlayCursor());
        playing_ = false;
        // Drop the few milliseconds the server still holds, so it falls silent now.
        core_->Send(op, pa_stream_flush(stream_, nullptr, nullptr));
    }

private:
    // From here on the server is fed from `at`; the play cursor stays there
    // until what the server already holds has been heard.
    void PlayFrom(size_t at) {
        feedPos_ = at;
        playStart_ = at;
        fedSincePlay_ = 0;
    }

    // Lock held. The byte being heard: what was fed since playback started
    // there, less what the server has not played yet.
    int32_t PlayCursor() const {
        if (!playing_) return static_cast<int32_t>(stoppedAt_);
        // After an underrun the server runs ahead of what it was given and
        // drops what comes late, so the latency turns negative and the
        // byte heard lies beyond the last one fed.
        pa_usec_t latency = 0;
        int negative = 0;
        int64_t pending = static_cast<int64_t>(fedSincePlay_);
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            const auto bytes = static_cast<int64_t>(pa_usec_to_bytes(latency, &spec_));
            pending = negative ? -bytes : bytes;
        }
        const int64_t heard = std::max<int64_t>(static_cast<int64_t>(fedSincePlay_) - pending, 0);
        uint64_t at = (playStart_ + static_cast<uint64_t>(heard)) % buffer_.size();
        at -= at % frameBytes_;
        return static_cast<int32_t>(at);
    }

    // Library thread, lock held: the server asks for more sound.
    static void OnWrite(pa_stream* stream, size_t requested, void* userdata) {
        auto* self = static_cast<PulseOutputBuffer*>(userdata);
        while (requested > 0) {
            void* data = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
            bytes = std::min(bytes, requested);
            bytes -= bytes % self->frameBytes_;
            if (bytes == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            self->Fill(static_cast<uint8_t*>(data), bytes);
            if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            requested -= bytes;
        }
    }

    // From the looping buffer while playing, silence while stopped.
    void Fill(uint8_t* out, size_t bytes) {
        if (!playing_) {
            std::memset(out, 0, bytes);
            return;
        }
        fedSincePlay_ += bytes;
        while (bytes > 0) {
            const size_t take = std::min(bytes, buffer_.size() - feedPos_);
            std::memcpy(out, buffer_.data() + feedPos_, take);
            out += take;
            bytes -= take;
            feedPos_ = (feedPos_ + take) % buffer_.size();
        }
    }

    std::shared_ptr<PulseCore> core_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    // Guarded by the main loop's lock.
    std::vector<uint8_t> buffer_;
    size_t frameBytes_;
    bool playing_ = false;
    size_t feedPos_ = 0;     // the first byte not yet handed to the server
    size_t playStart_ = 0;   // where playback last started or was moved to
    uint64_t fedSincePlay_ = 0;
    size_t stoppedAt_ = 0;   // both cursors while stopped
};

class PulseOutputDevice : public OutputDevice {
public:
    PulseOutputDevice(std::shared_ptr<PulseCore> core, std::string sink)
        : core_(std::move(core)), sink_(std::move(sink)) {}
    // There is no other program to give way to.
    void SetCooperativeLevel(intptr_t, int32_t) override {}
    std::shared_ptr<OutputBuffer> CreateSoundBuffer(const BufferDesc& desc) override {
        return std::make_shared<PulseOutputBuffer>(core_, desc, sink_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string sink_;
};

class PulseCaptureDevice : public CaptureDevice {
public:
    PulseCaptureDevice(std::shared_ptr<PulseCore> core, std::string source,
                       std::weak_ptr<EventTable> events)
        : core_(std::move(core)), source_(std::move(source)), events_(std::move(events)) {}
    std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) override {
        return std::make_shared<PulseCaptureBuffer>(core_, desc, source_, events_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string source_;
    std::weak_ptr<EventTable> events_;
};

// Answers of the server's introspection, filled on the library's thread.
struct Lookup {
    pa_threaded_mainloop* loop = nullptr;
    std::string defaultSink, defaultSource;
    bool found = false;
};

class PulseRoot : public SoundRoot {
public:
    explicit PulseRoot(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        CheckDevice("Root.CreateOutputDevice", device, true);
        return std::make_shared<PulseOutputDevice>(core_, device);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        CheckDevice("Root.CreateCaptureDevice", device, false);
        return std::make_shared<PulseCaptureDevice>(core_, device, events_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override { return events_->Create(target); }
    void DestroyEvent(int32_t eventId) override { events_->Destroy(eventId); }

private:
    // The device must exist: the named one, else the one PULSE_SINK or
    // PULSE_SOURCE names, else the server's default.
    void CheckDevice(const std::string& op, const std::string& device, bool sink) {
        Lock lock(core_->Loop());
        core_->CheckAlive(op);
        Lookup lookup;
        lookup.loop = core_->Loop();
        std::string name = device;
        if (name.empty()) {
            const char* env = std::getenv(sink ? "PULSE_SINK" : "PULSE_SOURCE");
            if (env != nullptr && *env != '\0') name = env;
        }
        if (name.empty()) {
            core_->Finish(op, pa_context_get_server_info(
                                  core_->Context(),
                                  [](pa_context*, const pa_server_info* info, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) {
                                          if (info->default_sink_name) l->defaultSink = info->default_sink_name;
                                          if (info->default_source_name) l->defaultSource = info->default_source_name;
                                      }
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
            name = sink ? lookup.defaultSink : lookup.defaultSource;
        }
        const char* kind = sink ? "playback device" : "recording device";
        if (name.empty()) throw SoundError(op + ": the sound server has no " + std::string(kind));
        if (sink) {
            core_->Finish(op, pa_context_get_sink_info_by_name(
                                  core_->Context(), name.c_str(),
                                  [](pa_context*, const pa_sink_info* info, int, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) l->found = true;
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
        } else {
            core_->Finish(op, pa_context_get_source_info_by_name(
                                  core_->Context(), name.c_str(),
                                  [](pa_context*, const pa_source_info* info, int, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) l->found = true;
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
        }
        if (!lookup.found) throw SoundError(op + ": no " + std::string(kind) + " named " + name);
    }

    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<EventTable> events_ = std::make_shared<EventTable>();
};

}  // namespace

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName));
}

}  // namespace vorlix
