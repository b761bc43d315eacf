// The options about the front end that the window and vorlix-demod take
// alike: the corrections --dc-block and --iq-balance[=DB,DEG], and the
// front end's frequency as --lo takes it.
#pragma once

#include <string_view>
#include <vector>

#include "options/option_scanner.h"
#include "receiver/front_end/front_end_options.h"

namespace vorlix::options {

// The corrections' options, taken into `options`, which must outlive the
// table. Their mistakes end with " (see `program` --help)". Their help is
// in the imperative.
std::vector<Option> FrontEndOptionTable(FrontEndOptions& options, std::string_view program);

// The front end's radio frequency as `option` (--lo) takes it, 0 to 10^12
// Hz: far above any front end, and a dial frequency there still holds a
// ten-thousandth of a hertz. Throws UsageError.
double ParseLoHz(std::string_view option, std::string_view text);

}  // namespace vorlix::options
