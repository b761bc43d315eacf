// vorlix-demod's command line:
// [--tune V | --carrier HZ | --lo HZ --frequency HZ] [--usb] [--gain V]
// [--spectrum FILE.png] [--swap-iq] [--dc-block] [--iq-balance[=DB,DEG]]
// [--filter=block|clean] [--agc[=slow|fast]] [--s9 DBFS] [--level]
// INPUT OUTPUT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "receiver/front_end/front_end_options.h"
#include "receiver/listening/listening_options.h"

namespace vorlix::tools {

struct DemodCommand {
    bool help = false;
    bool version = false;
    int16_t tuning = 0;               // where the window's tuning slider starts
    std::optional<double> carrierHz;  // as asked for with --carrier, or --frequency less --lo
    bool usb = false;                 // the upper sideband, as the window's --usb
    std::optional<int> gainSlider;    // unset: the gain stays unset, as in a new window
    std::string spectrum;             // picture of the display to write; empty: none
    bool swapIq = false;              // the input has Q on the left, I on the right
    FrontEndOptions frontEnd{};       // corrections of the input, as in the window
    ListeningOptions listening{};     // filter, AGC and S9, as in the window
    bool level = false;               // print the signal level once a second
    std::string input;
    std::string output;
};

// Throws UsageError with a one-line message. With --help or --version
// given, only that is set.
DemodCommand ParseDemodArgs(std::span<const std::string_view> args);

std::string_view DemodHelpText();

}  // namespace vorlix::tools
