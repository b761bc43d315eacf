// The sound server's recording and playback devices, asked for over a
// short connection of its own, for vorlix-ssb --list-devices.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vorlix::audio {

class PulseCore;

struct SoundDevice {
    std::string name;         // what --source and --sink take
    std::string description;  // what desktops show
    bool isDefault = false;   // the server's default
};

struct SoundDevices {
    std::vector<SoundDevice> sources;  // recording devices, monitors of the sinks among them
    std::vector<SoundDevice> sinks;    // playback devices
};

// Connects to the server that PULSE_SERVER names (else the user's own) and
// lists its devices in its own order. Throws SoundError naming why not,
// also when the server takes longer than `timeout` to answer.
SoundDevices ListPulseDevices(const std::string& appName,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The list as vorlix-ssb --list-devices prints it: each kind under a
// heading, a name a line, its description beside it.
std::string DeviceListText(const SoundDevices& devices);

// Throws SoundError, its message led by `op`, unless the device exists:
// the named one, else the one PULSE_SINK or PULSE_SOURCE names, else the
// server's default. Takes the loop's lock.
void CheckDevice(PulseCore& core, const std::string& op, const std::string& device, bool sink);

}  // namespace vorlix::audio
