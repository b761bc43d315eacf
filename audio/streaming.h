// Device set-up and shut-down, and the streaming cycle that moves each
// captured block through the demodulation chain into a ring of four output
// blocks. All of it runs on the window's thread.
#pragma once

#include <cstdint>

#include "audio/window_services.h"
#include "receiver/receiver_state.h"

namespace vorlix {

class Streaming {
public:
    Streaming(ReceiverState& state, WindowServices& window);

    // Load, first. Opens the default devices and creates the two buffers.
    // Returns false when the devices could not be opened: the user has been
    // told and EndProgram has been called, so the caller runs nothing more.
    bool CreateDevices();
    // Load, second: the two capture notifications.
    void SetEvents();
    // Unload: stops what runs, destroys the events, releases the objects.
    void ShutDown();

    // One cycle, for the capture notification `eventid`.
    void DirectXEvent8_DXCallback(int32_t eventid);
    // The On and Off buttons.
    void On();
    void Off();

    void StartTimer();
    void StopTimer();
};

}  // namespace vorlix
