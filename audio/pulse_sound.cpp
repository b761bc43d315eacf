#include "audio/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "audio/event_table.h"
#include "audio/realtime.h"

namespace vorlix {
namespace {

// Below the sound server's own threads (PipeWire's run at 88, rtkit grants
// up to 20), above everything that is not real-time.
constexpr int kRealtimePriority = 10;
// How long a request may wait for the server before it counts as failed.
constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;
// The point before which writing is too late lies this far past the byte
// being heard: the server needs a little time to take what it is given.
constexpr pa_usec_t kWriteLead = 10 * PA_USEC_PER_MSEC;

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

// Why no server could be reached, naming the one PULSE_SERVER chose.
std::string Unreachable(int error) {
    const char* server = std::getenv("PULSE_SERVER");
    std::string text = "cannot connect to ";
    text += server != nullptr && *server != '\0' ? std::string(server) + " (PULSE_SERVER)"
                                                  : std::string("the user's sound server");
    text += std::string(": ") + pa_strerror(error);
    if (error == PA_ERR_CONNECTIONREFUSED) {
        text += "; no PipeWire or PulseAudio server seems to be running";
    }
    return text;
}

// One connection to the server, shared by every object the root makes, so
// it stays until the last of them is released. When the server goes away
// the objects stay; the next streaming session (On) connects again, and
// each object makes its stream anew on the new connection.
class PulseCore {
public:
    PulseCore(EventPoster& poster, std::string appName)
        : poster_(poster), appName_(std::move(appName)) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) throw SoundError("sound server: cannot make a main loop");
        pa_threaded_mainloop_set_name(loop_, "vorlix-sound");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            throw SoundError("sound server: cannot start the main loop");
        }
        if (std::getenv("VORLIX_NO_REALTIME") == nullptr) {
            // Queues the request on the running loop, which takes the lock.
            Lock lock(loop_);
            pa_threaded_mainloop_once_unlocked(loop_, &PulseCore::AskForRealtime, nullptr);
        }
        try {
            Lock lock(loop_);
            Connect("sound server");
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
    bool Connected() const {
        return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    std::string Reason() const {
        return context_ == nullptr ? "no connection" : pa_strerror(pa_context_errno(context_));
    }

    // Lock held: a new streaming session begins. Connects again when the
    // server has gone since; throws when it still cannot be reached.
    void BeginSession(const std::string& operation) {
        if (!Connected()) {
            DropContext();
            Connect(operation);
        }
        ++session_;
    }
    uint64_t Session() const { return session_; }

    // Lock held: the playback stream's own time while it plays, which a
    // capture without a sound card keeps pace with.
    std::optional<pa_usec_t> PlaybackTime() const {
        return playbackClock_ ? playbackClock_() : std::nullopt;
    }
    void SetPlaybackClock(std::function<std::optional<pa_usec_t>()> clock) { playbackClock_ = std::move(clock); }

    // With the lock held: throws unless the connection is fine.
    void CheckConnected(const std::string& operation) const {
        if (!Connected()) {
            throw SoundError(operation + ": lost the sound server (" + Reason() + ")");
        }
    }
    // With the lock held: throws unless the connection and `stream` are fine.
    void CheckAlive(const std::string& operation, pa_stream* stream) const {
        CheckConnected(operation);
        if (stream == nullptr) {
            throw SoundError(operation + ": the sound server has no stream for it");
        }
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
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
                if (context_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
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

private:
    static void Wake(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseCore*>(userdata)->loop_, 0);
    }

    // The library's thread, once: it copies the captured sound and posts the
    // notifications, and a busy desktop should not hold it back.
    static void AskForRealtime(pa_threaded_mainloop*, void*) {
        const std::string outcome = MakeThisThreadRealtime(kRealtimePriority);
        if (std::getenv("VORLIX_LOOP_TIME") != nullptr) {
            std::fprintf(stderr, "Sound thread: %s\n", outcome.c_str());
        }
    }

    // Lock held.
    void Connect(const std::string& operation) {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), appName_.c_str());
        if (context_ == nullptr) throw SoundError(operation + ": cannot make a context");
        pa_context_set_state_callback(context_, &PulseCore::Wake, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            throw SoundError(operation + ": " + Unreachable(pa_context_errno(context_)));
        }
        Wait(operation, [&] {
            const pa_context_state_t s = pa_context_get_state(context_);
            if (!PA_CONTEXT_IS_GOOD(s)) {
                throw SoundError(operation + ": " + Unreachable(pa_context_errno(context_)));
            }
            return s == PA_CONTEXT_READY;
        });
    }

    // Lock held. Streams made on the old connection keep their own
    // reference to it until they are dropped.
    void DropContext() {
        if (context_ == nullptr) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    void Close() {
        if (context_ != nullptr) {
            Lock lock(loop_);
            DropContext();
        }
        if (loop_ != nullptr) {
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    EventPoster& poster_;
    const std::string appName_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint64_t session_ = 0;
    std::function<std::optional<pa_usec_t>()> playbackClock_;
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

const char* DeviceOrDefault(const std::string& device) {
    return device.empty() ? nullptr : device.c_str();
}

// The stream behind a buffer object. It is made with the object; when it
// dies (the server went away, the device was unplugged) the object tells
// its caller, and the first operation of the next streaming session makes
// the stream anew, on a new connection if need be.
class StreamHolder {
public:
    StreamHolder(std::shared_ptr<PulseCore> core, const char* name, const pa_sample_spec& spec)
        : core_(std::move(core)), name_(name), spec_(spec), seenAliveIn_(core_->Session()) {}
    virtual ~StreamHolder() = default;
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;

protected:
    // Lock held: connects the new stream; throws SoundError.
    virtual void ConnectStream(pa_stream* stream, const std::string& operation) = 0;
    // Lock held: the stream was made anew; forget what belonged to the old one.
    virtual void StreamRenewed() {}

    // Lock held: the first stream, from the constructor of the object.
    void MakeStream(const std::string& operation) {
        core_->CheckConnected(operation);
        Renew(operation);
    }

    // Lock held: the stream, ready for `operation`; throws SoundError when it
    // has died in this session, or cannot be made again in a new one.
    pa_stream* Live(const std::string& operation) {
        if (Alive()) {
            seenAliveIn_ = core_->Session();
            return stream_;
        }
        if (seenAliveIn_ == core_->Session() || !core_->Connected()) {
            core_->CheckAlive(operation, stream_);
            throw SoundError(operation + ": the sound server closed the stream");
        }
        Renew(operation);
        seenAliveIn_ = core_->Session();
        return stream_;
    }

    bool Alive() const {
        return stream_ != nullptr && core_->Connected() &&
               pa_stream_get_context(stream_) == core_->Context() &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Lock held: leaves the stream as it is, if any.
    void DropStream() {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    std::shared_ptr<PulseCore> core_;
    pa_stream* stream_ = nullptr;
    const char* name_;
    pa_sample_spec spec_;

private:
    void Renew(const std::string& operation) {
        DropStream();
        pa_stream* stream = pa_stream_new(core_->Context(), name_, &spec_, nullptr);
        if (stream == nullptr) throw SoundError(operation + ": " + core_->Reason());
        try {
            ConnectStream(stream, operation);
            core_->Wait(operation, [&] {
                const pa_stream_state_t s = pa_stream_get_state(stream);
                if (!PA_STREAM_IS_GOOD(s)) throw SoundError(operation + ": " + core_->Reason());
                return s == PA_STREAM_READY;
            });
        } catch (...) {
            stream_ = stream;
            DropStream();
            throw;
        }
        stream_ = stream;
        StreamRenewed();
    }

    uint64_t seenAliveIn_;
};
// Wakes a thread waiting for the stream's state to change.
void WakeOnState(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The looping capture buffer in memory, and the notifications of the
// offsets that capture passes. Guarded by the main loop's lock.
class CaptureLoop {
public:
    CaptureLoop(size_t bytes, EventPoster& poster, std::weak_ptr<EventTable> events)
        : buffer_(bytes, 0), poster_(poster), events_(std::move(events)) {}

    size_t Size() const { return buffer_.size(); }
    void SetNotifications(std::vector<NotifyPosition> list) {
        signals_.clear();
        for (const auto& n : list) signals_.emplace_back(events_, n.eventId);
        notify_ = std::move(list);
    }
    void Rewind() { position_ = 0; }
    void Read(int32_t start, int32_t bytes, void* dest) const {
        std::memcpy(dest, buffer_.data() + start, static_cast<size_t>(bytes));
    }
    // One last notification, so that the window's next read finds out
    // that capture has failed.
    void SignalFailure() const {
        if (!signals_.empty()) signals_.front().Raise(poster_);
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
            for (size_t i = 0; i < notify_.size(); ++i) {
                const auto offset = static_cast<size_t>(notify_[i].offset);
                if (offset >= position_ && offset < position_ + take) signals_[i].Raise(poster_);
            }
            position_ = (position_ + take) % buffer_.size();
            bytes -= take;
        }
    }

private:
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    EventPoster& poster_;
    std::weak_ptr<EventTable> events_;
    std::vector<NotifyPosition> notify_;
    std::vector<EventSignal> signals_;  // one for each of notify_
};

std::vector<NotifyPosition> CheckedPositions(int32_t count, const NotifyPosition* positions, size_t size,
                                             const std::string& op) {
    std::vector<NotifyPosition> list(positions, positions + std::max(count, 0));
    for (const auto& n : list) CheckRange(n.offset, 1, size, 0, op);
    return list;
}

class PulseCaptureBuffer : public CaptureBuffer, private StreamHolder {
public:
    PulseCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                       const std::string& source, std::weak_ptr<EventTable> events)
        : StreamHolder(std::move(core), "Vorlix capture",
                       SampleSpec(desc, "CaptureDevice.CreateCaptureBuffer")),
          source_(source), loop_(static_cast<size_t>(desc.bufferBytes), core_->Poster(), std::move(events)) {
        Lock lock(core_->Loop());
        MakeStream("CaptureDevice.CreateCaptureBuffer");
    }
    ~PulseCaptureBuffer() override {
        Lock lock(core_->Loop());
        DropStream();
    }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        const std::string op = "CaptureBuffer.SetNotificationPositions";
        std::vector<NotifyPosition> list = CheckedPositions(count, positions, loop_.Size(), op);
        Lock lock(core_->Loop());
        Live(op);
        loop_.SetNotifications(std::move(list));
    }
    // Each start is a new streaming session: a server that went away is
    // connected again here.
    void Start(int32_t flags) override {
        const std::string op = "CaptureBuffer.Start";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        if (!capturing_) core_->BeginSession(op);
        pa_stream* stream = Live(op);
        if (capturing_) return;
        // What the server still held from before the last Stop is old sound.
        core_->Send(op, pa_stream_flush(stream, nullptr, nullptr));
        core_->Send(op, pa_stream_cork(stream, 0, nullptr, nullptr));
        capturing_ = true;
    }
    void Stop() override {
        const std::string op = "CaptureBuffer.Stop";
        Lock lock(core_->Loop());
        const bool wasCapturing = capturing_;
        capturing_ = false;
        // A stream that has died captures nothing any more.
        if (!wasCapturing || !Alive()) return;
        core_->Send(op, pa_stream_cork(stream_, 1, nullptr, nullptr));
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        const std::string op = "CaptureBuffer.ReadBuffer";
        CheckRange(start, bytes, loop_.Size(), flags, op);
        Lock lock(core_->Loop());
        Live(op);
        loop_.Read(start, bytes, dest);
    }

private:
    void ConnectStream(pa_stream* stream, const std::string& operation) override {
        pa_stream_set_state_callback(stream, &PulseCaptureBuffer::OnState, this);
        pa_stream_set_read_callback(stream, &PulseCaptureBuffer::OnRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // The receiver reads the buffer in halves: a fragment of a half
        // wakes this process once a block and no more often.
        attr.fragsize = static_cast<uint32_t>(loop_.Size() / 2);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(stream, DeviceOrDefault(source_), &attr, flags) < 0) {
            throw SoundError(operation + ": " + core_->Reason());
        }
    }
    void StreamRenewed() override {
        capturing_ = false;
        loop_.Rewind();
    }

    // Library thread, lock held. When the stream fails while capturing (the
    // server went away), no notification would come any more and the window
    // would never learn of it: one last notification lets its next read fail.
    static void OnState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        pa_threaded_mainloop_signal(self->core_->Loop(), 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->capturing_) {
            self->capturing_ = false;
            self->loop_.SignalFailure();
        }
    }

    // Library thread, lock held.
    static void OnRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            if (self->capturing_) self->loop_.Store(static_cast<const uint8_t*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    const std::string source_;
    // Guarded by the main loop's lock.
    CaptureLoop loop_;
    bool capturing_ = false;
};

// A capture buffer filled from a CaptureSource rather than a sound card, at
// the rate of the playback stream's clock while it plays (so that input and
// output keep together, as on one sound card) and of the system's clock
// while it does not.
class SourceCaptureBuffer : public CaptureBuffer {
public:
    SourceCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                        std::shared_ptr<CaptureSource> source, std::weak_ptr<EventTable> events)
        : core_(std::move(core)), source_(std::move(source)),
          loop_(static_cast<size_t>(desc.bufferBytes), core_->Poster(), std::move(events)),
          spec_(SampleSpec(desc, "CaptureDevice.CreateCaptureBuffer")) {
        if (spec_.channels != 2) {
            throw SoundError("CaptureDevice.CreateCaptureBuffer: a recording is captured in stereo only");
        }
    }
    ~SourceCaptureBuffer() override {
        Lock lock(core_->Loop());
        StopTicking();
    }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        std::vector<NotifyPosition> list =
            CheckedPositions(count, positions, loop_.Size(), "CaptureBuffer.SetNotificationPositions");
        Lock lock(core_->Loop());
        loop_.SetNotifications(std::move(list));
    }
    void Start(int32_t flags) override {
        const std::string op = "CaptureBuffer.Start";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        // The output still needs the server: a new session connects again.
        if (timer_ == nullptr) core_->BeginSession(op);
        if (timer_ != nullptr) return;
        clock_ = Clock{};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(core_->Loop());
        timeval at{};
        timer_ = api->time_new(api, pa_timeval_add(pa_gettimeofday(&at), kTick), &SourceCaptureBuffer::OnTick, this);
    }
    void Stop() override {
        Lock lock(core_->Loop());
        StopTicking();
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        CheckRange(start, bytes, loop_.Size(), flags, "CaptureBuffer.ReadBuffer");
        Lock lock(core_->Loop());
        loop_.Read(start, bytes, dest);
    }

private:
    static constexpr pa_usec_t kTick = 10 * PA_USEC_PER_MSEC;

    // The system's clock paces capture from tick to tick. The playback
    // clock, which servers report in jumps, sets only its rate, measured
    // over seconds while playback runs: the two stay together over hours
    // as a sound card's input and output do, without the jumps.
    struct Clock {
        pa_usec_t system = pa_rtclock_now();
        std::optional<std::pair<pa_usec_t, pa_usec_t>> since;  // system, playback time
        double rate = 1;
        double frames = 0;  // due but not yet captured
    };
    static constexpr pa_usec_t kRateWindow = 5 * PA_USEC_PER_SEC;
    static constexpr double kRateLimit = 0.002;  // sound cards keep well within

    void StopTicking() {
        if (timer_ == nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(core_->Loop());
        api->time_free(timer_);
        timer_ = nullptr;
    }

    // Library thread, lock held: captures what the clock says has passed.
    static void OnTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<SourceCaptureBuffer*>(userdata);
        self->Advance();
        timeval at{};
        api->time_restart(event, pa_timeval_add(pa_gettimeofday(&at), kTick));
    }

    void Advance() {
        const pa_usec_t system = pa_rtclock_now();
        const std::optional<pa_usec_t> playback = core_->PlaybackTime();
        if (!playback) {
            clock_.since.reset();
        } else if (!clock_.since || *playback < clock_.since->second) {
            clock_.since = std::pair{system, *playback};
        } else if (system - clock_.since->first >= kRateWindow) {
            const double ratio = static_cast<double>(*playback - clock_.since->second) /
                                 static_cast<double>(system - clock_.since->first);
            clock_.rate = std::clamp(ratio, 1 - kRateLimit, 1 + kRateLimit);
        }
        clock_.frames += static_cast<double>(system - clock_.system) * clock_.rate * spec_.rate / PA_USEC_PER_SEC;
        clock_.system = system;
        const auto frames = static_cast<size_t>(clock_.frames);
        if (frames == 0) return;
        clock_.frames -= static_cast<double>(frames);
        frames_.resize(frames * 2);
        source_->Read(frames_.data(), frames);
        loop_.Store(reinterpret_cast<const uint8_t*>(frames_.data()), frames * 4);
    }

    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<CaptureSource> source_;
    // Guarded by the main loop's lock.
    CaptureLoop loop_;
    pa_sample_spec spec_;
    pa_time_event* timer_ = nullptr;
    Clock clock_;
    std::vector<int16_t> frames_;
};

// The looping output buffer. The server is handed everything written up to
// the end of the last block written, so that it holds the whole lead the
// ring gives and a stall of this program shorter than that costs nothing.
// The play cursor is the byte being heard; the write cursor lies a little
// past it, as on a sound card, so that a block the cycle is about to write
// over the play cursor is still noticed as too late. Only a write that lands
// in audio already handed over makes the server drop what it holds and take
// it again from the play cursor.
class PulseOutputBuffer : public OutputBuffer, private StreamHolder {
public:
    PulseOutputBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc, const std::string& sink)
        : StreamHolder(std::move(core), "Vorlix output",
                       SampleSpec(desc, "OutputDevice.CreateSoundBuffer")),
          sink_(sink), buffer_(static_cast<size_t>(desc.bufferBytes), 0),
          frameBytes_(static_cast<size_t>(desc.format.blockAlign)),
          writeLead_(pa_usec_to_bytes(kWriteLead, &spec_)) {
        Lock lock(core_->Loop());
        MakeStream("OutputDevice.CreateSoundBuffer");
        core_->SetPlaybackClock([this] { return PlaybackTime(); });
    }
    ~PulseOutputBuffer() override {
        Lock lock(core_->Loop());
        core_->SetPlaybackClock(nullptr);
        DropStream();
    }

    void GetCurrentPosition(CursorPositions& cursors) override {
        Lock lock(core_->Loop());
        Live("OutputBuffer.GetCurrentPosition");
        if (!playing_) {
            cursors.playPos = cursors.writePos = static_cast<int32_t>(stoppedAt_);
            return;
        }
        const size_t play = PlayCursor();
        cursors.playPos = static_cast<int32_t>(play);
        cursors.writePos = static_cast<int32_t>((play + writeLead_) % buffer_.size());
    }
    void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) override {
        const std::string op = "OutputBuffer.WriteBuffer";
        CheckRange(start, bytes, buffer_.size(), flags, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        std::memcpy(buffer_.data() + start, source, static_cast<size_t>(bytes));
        writtenEnd_ = (static_cast<size_t>(start) + static_cast<size_t>(bytes)) % buffer_.size();
        if (playing_) Hand(stream, op, static_cast<size_t>(start), static_cast<size_t>(bytes));
    }
    void SetCurrentPosition(int32_t position) override {
        const std::string op = "OutputBuffer.SetCurrentPosition";
        CheckRange(position, 1, buffer_.size(), 0, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        const size_t at = static_cast<size_t>(position) - static_cast<size_t>(position) % frameBytes_;
        if (playing_) {
            Flush(stream, op);
            PlayFrom(stream, op, at);
        } else {
            stoppedAt_ = at;
        }
    }
    void Play(int32_t flags) override {
        const std::string op = "OutputBuffer.Play";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        if (playing_) return;
        playing_ = true;
        PlayFrom(stream, op, stoppedAt_);
        core_->Send(op, pa_stream_cork(stream, 0, nullptr, nullptr));
    }
    void Stop() override {
        const std::string op = "OutputBuffer.Stop";
        Lock lock(core_->Loop());
        if (!playing_) return;
        stoppedAt_ = PlayCursor();
        playing_ = false;
        // A stream that has died plays nothing any more.
        if (!Alive()) return;
        // Drop what the server still holds, so that it falls silent now.
        core_->Send(op, pa_stream_cork(stream_, 1, nullptr, nullptr));
        Flush(stream_, op);
    }

private:
    void ConnectStream(pa_stream* stream, const std::string& operation) override {
        pa_stream_set_state_callback(stream, &WakeOnState, core_->Loop());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Room on the server for the whole ring.
        attr.tlength = static_cast<uint32_t>(buffer_.size());
        // No prebuffering: after an underrun playback goes on in time
        // instead of waiting, so the play cursor keeps to the clock.
        attr.prebuf = 0;
        // Nobody answers the server's requests for more: it is handed blocks
        // as they are written. Few requests, then, as they only wake us.
        attr.minreq = static_cast<uint32_t>(buffer_.size() / 2);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream, DeviceOrDefault(sink_), &attr, flags, nullptr,
                                       nullptr) < 0) {
            throw SoundError(operation + ": " + core_->Reason());
        }
    }
    void StreamRenewed() override {
        playing_ = false;
        stoppedAt_ = 0;
    }

    // Lock held. From here on the server is given the ring from `at` up to
    // the end of the last block written.
    void PlayFrom(pa_stream* stream, const std::string& op, size_t at) {
        playStart_ = at;
        handed_ = 0;
        Feed(stream, op, at, Distance(at, writtenEnd_));
    }

    // Lock held: a block was written at `start` while playing.
    void Hand(pa_stream* stream, const std::string& op, size_t start, size_t bytes) {
        const int64_t heard = Heard();
        const size_t play = Offset(heard);
        const size_t ahead = Distance(play, start);
        const auto held = static_cast<size_t>(handed_ - heard);
        if (ahead >= held) {
            // At or past what the server holds. Between the two lies sound
            // of a turn of the ring ago, heard already: silence instead.
            FeedSilence(stream, op, ahead - held);
            Feed(stream, op, start, bytes);
            return;
        }
        // Into what the server holds: it takes all again from the byte
        // being heard, up to the end of the new block.
        Flush(stream, op);
        playStart_ = play;
        handed_ = 0;
        Feed(stream, op, play, ahead + bytes);
    }

    // Lock held: the server drops what it holds. Its latency is unknown
    // until it has told where its indexes now stand, and a play cursor
    // without it would stand still: wait for that answer.
    void Flush(pa_stream* stream, const std::string& op) {
        core_->Send(op, pa_stream_flush(stream, nullptr, nullptr));
        core_->Finish(op, pa_stream_update_timing_info(
                              stream,
                              [](pa_stream*, int, void* loop) {
                                  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
                              },
                              core_->Loop()));
    }

    // Lock held: hands the server `bytes` of silence, as if the ring had
    // held it from the end of what was handed over.
    void FeedSilence(pa_stream* stream, const std::string& op, size_t bytes) {
        if (bytes == 0) return;
        const std::vector<uint8_t> silence(bytes, 0);
        if (pa_stream_write(stream, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            throw SoundError(op + ": " + core_->Reason());
        }
        handed_ += static_cast<int64_t>(bytes);
    }

    // Lock held: hands the server `bytes` of the ring from `from` on.
    void Feed(pa_stream* stream, const std::string& op, size_t from, size_t bytes) {
        while (bytes > 0) {
            const size_t take = std::min(bytes, buffer_.size() - from);
            if (pa_stream_write(stream, buffer_.data() + from, take, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                throw SoundError(op + ": " + core_->Reason());
            }
            handed_ += static_cast<int64_t>(take);
            from = (from + take) % buffer_.size();
            bytes -= take;
        }
    }

    // Lock held. Bytes heard since the server was last given the ring from
    // playStart_: what was handed over less what the server has yet to
    // play. When the server has run dry this is all that was handed over,
    // and the play cursor waits at its end.
    int64_t Heard() const {
        pa_usec_t latency = 0;
        int negative = 0;
        int64_t pending = handed_;
        if (stream_ != nullptr && pa_stream_get_latency(stream_, &latency, &negative) == 0) {
            const auto bytes = static_cast<int64_t>(pa_usec_to_bytes(latency, &spec_));
            pending = negative ? -bytes : bytes;
        }
        const int64_t heard = std::clamp<int64_t>(handed_ - pending, 0, handed_);
        return heard - heard % static_cast<int64_t>(frameBytes_);
    }
    size_t Offset(int64_t sincePlayStart) const {
        return (playStart_ + static_cast<uint64_t>(sincePlayStart)) % buffer_.size();
    }
    size_t PlayCursor() const { return playing_ ? Offset(Heard()) : stoppedAt_; }
    std::optional<pa_usec_t> PlaybackTime() const {
        pa_usec_t time = 0;
        if (!playing_ || !Alive() || pa_stream_get_time(stream_, &time) != 0) return std::nullopt;
        return time;
    }
    // How far `to` lies past `from` going round the ring.
    size_t Distance(size_t from, size_t to) const {
        return (to + buffer_.size() - from) % buffer_.size();
    }

    const std::string sink_;
    // Guarded by the main loop's lock.
    std::vector<uint8_t> buffer_;
    const size_t frameBytes_;
    const size_t writeLead_;
    bool playing_ = false;
    size_t stoppedAt_ = 0;   // both cursors while stopped
    size_t writtenEnd_ = 0;  // one past the last block written
    size_t playStart_ = 0;   // where the server was last given the ring from
    int64_t handed_ = 0;     // bytes handed to the server since then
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
                       std::shared_ptr<CaptureSource> recording, std::weak_ptr<EventTable> events)
        : core_(std::move(core)), source_(std::move(source)), recording_(std::move(recording)),
          events_(std::move(events)) {}
    std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) override {
        if (recording_) return std::make_shared<SourceCaptureBuffer>(core_, desc, recording_, events_);
        return std::make_shared<PulseCaptureBuffer>(core_, desc, source_, events_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string source_;
    std::shared_ptr<CaptureSource> recording_;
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
    PulseRoot(std::shared_ptr<PulseCore> core, std::shared_ptr<CaptureSource> recording)
        : core_(std::move(core)), recording_(std::move(recording)) {}

    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        CheckDevice("Root.CreateOutputDevice", device, true);
        return std::make_shared<PulseOutputDevice>(core_, device);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        // A recording in place of the sound card needs no recording device.
        if (!recording_) CheckDevice("Root.CreateCaptureDevice", device, false);
        return std::make_shared<PulseCaptureDevice>(core_, device, recording_, events_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override { return events_->Create(target); }
    void DestroyEvent(int32_t eventId) override { events_->Destroy(eventId); }

private:
    // The device must exist: the named one, else the one PULSE_SINK or
    // PULSE_SOURCE names, else the server's default.
    void CheckDevice(const std::string& op, const std::string& device, bool sink) {
        Lock lock(core_->Loop());
        core_->CheckConnected(op);
        Lookup lookup;
        lookup.loop = core_->Loop();
        std::string name = device;
        std::string namedBy;
        if (name.empty()) {
            const char* variable = sink ? "PULSE_SINK" : "PULSE_SOURCE";
            const char* env = std::getenv(variable);
            if (env != nullptr && *env != '\0') {
                name = env;
                namedBy = std::string(", the one ") + variable + " names";
            }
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
        if (!lookup.found) {
            throw SoundError(op + ": the sound server has no " + std::string(kind) + " named " +
                             name + namedBy + "; it answered: " + core_->Reason());
        }
    }

    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<CaptureSource> recording_;
    std::shared_ptr<EventTable> events_ = std::make_shared<EventTable>();
};

}  // namespace

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), nullptr);
}

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName,
                                                std::shared_ptr<CaptureSource> source) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), std::move(source));
}

}  // namespace vorlix
