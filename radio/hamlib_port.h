// A radio hamlib drives itself, on a serial port or the like. hamlib
// waits in select() and sleeps for each answer; a signal sent to the
// thread that reads (Interrupt) ends such a wait, so that the follower
// can stop within moments of asking rather than after a rig_open that
// takes seconds on a port with nothing on it.
#pragma once

#include <pthread.h>

#include <string>

#include "radio/rig_reading.h"

struct s_rig;

namespace vorlix::radio {

class HamlibPort : public RigPort {
public:
    // Takes `rig`, made and configured; throws nothing.
    explicit HamlibPort(s_rig* rig);
    ~HamlibPort() override;
    HamlibPort(const HamlibPort&) = delete;
    HamlibPort& operator=(const HamlibPort&) = delete;

    RigReading Read() override;
    void Close() override;

    // Installs the handler of the signal Interrupt sends; call before any
    // thread could be sent it.
    static void PrepareInterrupts();
    // Ends a wait inside hamlib on `thread`, if it is in one.
    static void Interrupt(pthread_t thread);

private:
    s_rig* rig_;
    bool open_ = false;
    // A radio whose backend cannot tell its mode is not asked for it again
    // until it fails to give its frequency.
    bool askMode_ = true;
};

}  // namespace vorlix::radio
