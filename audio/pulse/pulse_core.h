// The one connection to the sound server that every object of the root
// shares, the library's thread that serves it, and the lock between that
// thread and the window's.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/pulse_device_watch.h"
#include "audio/sound.h"

namespace vorlix::audio {

// How long a request may wait for the server before it counts as failed.
inline constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;

// Before a connection is made. The library makes a shared memory pool of
// 64 MB for each connection, a file that a file size limit (ulimit -f) does
// not allow: under such a limit SIGXFSZ is ignored from then on, so that
// the pool fails and the library falls back to plain memory, and writes
// anywhere in the program that pass the limit fail with EFBIG, which their
// writers report, rather than end it.
void LetFileSizeLimitFailWrites();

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

// What makes a stream of its own: told when a streaming session begins, so
// that a stream the server dropped since is made again before it is needed.
class SessionMember {
public:
    virtual ~SessionMember() = default;
    // Lock held; throws SoundError.
    virtual void SessionBegun(const std::string& operation) = 0;
};

// One connection to the server, shared by every object the root makes, so
// it stays until the last of them is released. When the server goes away
// the objects stay; the next streaming session (On) connects again, and
// each object makes its stream anew on the new connection.
class PulseCore {
public:
    // Throws SoundError when the server cannot be reached.
    PulseCore(EventPoster& poster, std::string appName);
    ~PulseCore() { Close(); }
    PulseCore(const PulseCore&) = delete;
    PulseCore& operator=(const PulseCore&) = delete;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    EventPoster& Poster() const { return poster_; }
    bool Connected() const { return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    std::string Reason() const {
        return context_ == nullptr ? "no connection" : pa_strerror(pa_context_errno(context_));
    }

    // Lock held: a new streaming session begins. Connects again when the
    // server has gone since, and has every member make its stream again if
    // it died; throws when that cannot be done.
    void BeginSession(const std::string& operation);
    // Lock held.
    void Join(SessionMember* member) { members_.push_back(member); }
    void Leave(SessionMember* member) { std::erase(members_, member); }
    uint64_t Session() const { return session_; }

    // Lock held: the playback stream's own time while it plays, which a
    // capture without a sound card keeps pace with.
    std::optional<pa_usec_t> PlaybackTime() const { return playbackClock_ ? playbackClock_() : std::nullopt; }
    void SetPlaybackClock(std::function<std::optional<pa_usec_t>()> clock) {
        playbackClock_ = std::move(clock);
    }

    // Lock held: what follows the devices of the connection, whichever it is.
    DeviceWatch& Watch() { return watch_; }

    // With the lock held: throws unless the connection is fine.
    void CheckConnected(const std::string& operation) const;
    // With the lock held: throws unless the connection and `stream` are fine.
    void CheckAlive(const std::string& operation, pa_stream* stream) const;

    // With the lock held: waits until done() holds. Throws when the
    // connection fails meanwhile or the server does not answer in time.
    template <class Done>
    void Wait(const std::string& operation, Done done);

    // With the lock held: lets the library's thread run for `usec`.
    void Pause(const std::string& operation, pa_usec_t usec);
    // With the lock held: waits for a request to the server to finish.
    void Finish(const std::string& operation, pa_operation* op);
    // With the lock held: sends a request whose answer nobody waits for.
    void Send(const std::string& operation, pa_operation* op);

private:
    void Connect(const std::string& operation);
    void DropContext();
    void Close();

    EventPoster& poster_;
    const std::string appName_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint64_t session_ = 0;
    std::vector<SessionMember*> members_;
    std::function<std::optional<pa_usec_t>()> playbackClock_;
    DeviceWatch watch_{poster_};
};

// A signal on the main loop once `usec` have passed; with the lock held
// only, as the library's thread touches it.
class Alarm {
public:
    Alarm(pa_threaded_mainloop* loop, pa_usec_t usec) : loop_(loop) {
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), usec);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        event_ = api->time_new(api, &at, &Alarm::Ring, this);
    }
    ~Alarm() { pa_threaded_mainloop_get_api(loop_)->time_free(event_); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    bool Rang() const { return rang_; }

private:
    static void Ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<Alarm*>(userdata);
        self->rang_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_time_event* event_ = nullptr;
    bool rang_ = false;
};

template <class Done>
void PulseCore::Wait(const std::string& operation, Done done) {
    const Alarm limit(loop_, kAnswerLimit);
    while (!done()) {
        if (context_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            throw SoundError(operation + ": lost the sound server (" + Reason() + ")");
        }
        if (limit.Rang()) throw SoundError(operation + ": the sound server did not answer");
        pa_threaded_mainloop_wait(loop_);
    }
}

}  // namespace vorlix::audio
