// vorlix-demod's command line:
// [--tune V | --carrier HZ] [--gain V] [--spectrum FILE.png] [--swap-iq]
// [--dc-block] [--iq-balance[=DB,DEG]] INPUT OUTPUT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "receiver/front_end_options.h"

namespace vorlix::tools {

struct DemodCommand {
    bool help = false;
    int16_t tuning = 0;                // where the window's tuning slider starts
    std::optional<double> carrierHz;   // as asked for with --carrier
    std::optional<int> gainSlider;     // unset: the gain stays unset, as in a new window
    std::string spectrum;              // picture of the display to write; empty: none
    bool swapIq = false;               // the input has Q on the left, I on the right
    FrontEndOptions frontEnd{};        // corrections of the input, as in the window
    std::string input;
    std::string output;
};

// Throws UsageError with a one-line message.
DemodCommand ParseDemodArgs(std::span<const std::string_view> args);

// The tuning position whose carrier lies nearest to `hz`; a carrier exactly
// half-way between two positions takes the higher one. `hz` must lie within
// the tuning range.
int16_t NearestTuningPosition(double hz);

std::string_view DemodHelpText();

}  // namespace vorlix::tools
