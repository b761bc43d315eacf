// Keeps the signals that end the program (SIGINT, SIGTERM, SIGHUP) off the
// calling thread while it lives: they are the window's to answer, and a
// thread of the file layer must not be the one they interrupt.
#pragma once

#include <pthread.h>

#include <csignal>

namespace vorlix {

class EndSignalsBlocked {
public:
    EndSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace vorlix
