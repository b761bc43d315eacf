// The window's options about the radio and the sound devices: the sideband
// (--usb), the front end's frequency (--lo HZ, or the radio itself through
// hamlib with --rig MODEL [--rig-port PORT]) and the devices (--source
// NAME, --sink NAME, --list-devices).
#pragma once

#include <optional>
#include <string>

namespace vorlix {

struct RadioOptions {
    bool usb = false;
    std::optional<double> loHz;
    std::optional<int> rigModel;
    std::string rigPort;
    std::string source;
    std::string sink;
    bool listDevices = false;
};

// Takes the options (as "--lo HZ" or "--lo=HZ") out of argv, leaving
// everything else in order. Throws tools::UsageError.
RadioOptions TakeRadioOptions(int& argc, char** argv);

}  // namespace vorlix
