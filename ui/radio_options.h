// The window's options about the radio and the sound devices: the sideband
// (--usb), the front end's frequency (--lo HZ, or the radio itself through
// hamlib with --rig MODEL [--rig-port PORT]) and the devices (--source
// NAME, --sink NAME, --list-devices).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options/option_scanner.h"

namespace vorlix::ui {

struct RadioOptions {
    bool usb = false;
    std::optional<double> loHz;
    std::optional<int> rigModel;
    std::string rigPort;  // empty: not given
    std::string source;
    std::string sink;
    bool listDevices = false;
};

// The options, taken into `radio`, which must outlive the table.
std::vector<options::Option> RadioOptionTable(RadioOptions& radio);
// What the options cannot be together; throws UsageError.
void CheckRadioOptions(const RadioOptions& radio);

}  // namespace vorlix::ui
