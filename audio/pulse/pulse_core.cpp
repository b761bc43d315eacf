/*
 * Owns the sound library's threaded main loop and the one context connected to the server, and
 * gives streams helpers that wait on the loop, check the connection and a stream, and send or
 * finish operations. The constructor starts the loop, queues a realtime request onto it and
 * connects under the loop's lock. BeginSession replaces a lost context before counting a new
 * session and telling each member. Close drops the context under the lock and only then stops and
 * frees the loop.
 */
#include "audio/pulse/pulse_core.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "audio/pulse/realtime.h"

namespace vorlix::audio {
namespace {

// Below the sound server's own threads (PipeWire's run at 88, rtkit grants
// up to 20), above everything that is not real-time.
constexpr int kRealtimePriority = 10;

// Why no server could be reached, naming the one PULSE_SERVER chose.
std::string Unreachable(int error) {
    // An empty PULSE_SERVER counts the same as an unset one.
    const char* server = std::getenv("PULSE_SERVER");
    std::string text = "cannot connect to ";
    text += server != nullptr && *server != '\0' ? std::string(server) + " (PULSE_SERVER)"
                                                 : std::string("the user's sound server");
    text += std::string(": ") + pa_strerror(error);
    // A refused connection gets a hint that no server is running.
    if (error == PA_ERR_CONNECTIONREFUSED) {
        text += "; no PipeWire or PulseAudio server seems to be running";
    }
    return text;
}

// Context state changes signal the loop so that a thread waiting in Wait rechecks its condition.
void Wake(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// The library's thread, once: it copies the captured sound and posts the
// notifications, and a busy desktop should not hold it back.
void AskForRealtime(pa_threaded_mainloop*, void*) {
    // The outcome is printed only when VORLIX_LOOP_TIME is set; otherwise a refused request passes
    // silently.
    const std::string outcome = MakeThisThreadRealtime(kRealtimePriority);
    if (std::getenv("VORLIX_LOOP_TIME") != nullptr) {
        std::fprintf(stderr, "Sound thread: %s\n", outcome.c_str());
    }
}

}  // namespace

void LetFileSizeLimitFailWrites() {
    rlimit limit{};
    // With no readable limit or an unlimited one nothing changes; otherwise SIGXFSZ, which by
    // default ends the process on a write past the limit, is ignored so that such a write fails
    // instead.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

PulseCore::PulseCore(EventPoster& poster, std::string appName) : poster_(poster), appName_(std::move(appName)) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) throw SoundError("sound server: cannot make a main loop");
    pa_threaded_mainloop_set_name(loop_, "vorlix-sound");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw SoundError("sound server: cannot start the main loop");
    }
    // Setting VORLIX_NO_REALTIME skips the request.
    if (std::getenv("VORLIX_NO_REALTIME") == nullptr) {
        // Queues the request on the running loop, which takes the lock.
        Lock lock(loop_);
        pa_threaded_mainloop_once_unlocked(loop_, &AskForRealtime, nullptr);
    }
    try {
        Lock lock(loop_);
        Connect("sound server");
    } catch (...) {
        Close();
        throw;
    }
}

void PulseCore::BeginSession(const std::string& operation) {
    // A lost context is dropped and a new one connected first; if connecting throws, session_ is
    // not raised and no member is told.
    if (!Connected()) {
        DropContext();
        Connect(operation);
    }
    ++session_;
    for (SessionMember* member : members_) member->SessionBegun(operation);
}

void PulseCore::CheckConnected(const std::string& operation) const {
    if (!Connected()) {
        throw SoundError(operation + ": lost the sound server (" + Reason() + ")");
    }
}

void PulseCore::CheckAlive(const std::string& operation, pa_stream* stream) const {
    CheckConnected(operation);
    if (stream == nullptr) {
        throw SoundError(operation + ": the sound server has no stream for it");
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        throw SoundError(operation + ": the sound server closed the stream (" + Reason() + ")");
    }
}

void PulseCore::Finish(const std::string& operation, pa_operation* op) {
    // A null operation means the library refused the request; the reason is read from the context.
    if (op == nullptr) throw SoundError(operation + ": " + Reason());
    try {
        Wait(operation, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    } catch (...) {
        // If waiting throws, the operation is cancelled before its reference is released.
        pa_operation_cancel(op);
        pa_operation_unref(op);
        throw;
    }
    pa_operation_unref(op);
}

void PulseCore::Pause(const std::string& operation, pa_usec_t usec) {
    const Alarm alarm(loop_, usec);
    Wait(operation, [&] { return alarm.Rang(); });
}

void PulseCore::Send(const std::string& operation, pa_operation* op) {
    // The reference is dropped at once without waiting for the server's answer; only a refused
    // request is reported.
    if (op == nullptr) throw SoundError(operation + ": " + Reason());
    pa_operation_unref(op);
}

// Lock held.
void PulseCore::Connect(const std::string& operation) {
    // Runs on each connect, including reconnects from BeginSession.
    LetFileSizeLimitFailWrites();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), appName_.c_str());
    if (context_ == nullptr) throw SoundError(operation + ": cannot make a context");
    pa_context_set_state_callback(context_, &Wake, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        throw SoundError(operation + ": " + Unreachable(pa_context_errno(context_)));
    }
    // Waits until the context is ready; a failed or terminated state throws from inside the
    // predicate with the server's reason.
    Wait(operation, [&] {
        const pa_context_state_t s = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(s)) {
            throw SoundError(operation + ": " + Unreachable(pa_context_errno(context_)));
        }
        return s == PA_CONTEXT_READY;
    });
    // The watch is attached only once the context is ready.
    watch_.Attach(context_, pa_threaded_mainloop_get_api(loop_));
}

// Lock held. Streams made on the old connection keep their own reference to
// it until they are dropped.
void PulseCore::DropContext() {
    if (context_ == nullptr) return;
    // The watch is detached and the state callback cleared before disconnecting, so the dropped
    // context no longer reaches this object or wakes the loop.
    watch_.Detach();
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseCore::Close() {
    // The loop may still be running, so the context is dropped under its lock, which is released
    // before the loop is stopped.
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

}  // namespace vorlix::audio
