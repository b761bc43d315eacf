// The options about how the audio sounds that the window and vorlix-demod
// take alike: --filter=block|clean, --agc[=slow|fast] and --s9 DBFS.
#pragma once

#include <string_view>
#include <vector>

#include "options/option_scanner.h"
#include "receiver/listening/listening_options.h"

namespace vorlix::options {

// The lowest and highest S9 level --s9 takes, dB of full scale: a 16-bit
// input's noise in the passband lies far above the lowest.
inline constexpr double kLowestS9Dbfs = -150;
inline constexpr double kHighestS9Dbfs = 0;

// The options, taken into `options`, which must outlive the table. Their
// mistakes end with " (see `program` --help)"; their help is in the
// imperative and names the gain as `program` sets it.
std::vector<Option> ListeningOptionTable(ListeningOptions& options, std::string_view program);

}  // namespace vorlix::options
