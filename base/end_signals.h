// The signals that end the program at a user's word (SIGINT, SIGTERM,
// SIGHUP: Ctrl-C, kill, a closed terminal), and a guard that keeps them off
// the calling thread while it lives: on a thread of the file layer they are
// the window's to answer, and a file and the record of it that a handler
// reads must change together.
#pragma once

#include <pthread.h>

#include <array>
#include <csignal>

namespace vorlix {

inline constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};

class EndSignalsBlocked {
public:
    EndSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kEndSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace vorlix
