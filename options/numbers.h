// The one grammar the command lines take numbers in, whatever the option:
// no blanks, no hexadecimal, no "inf" or "nan", at most one sign.
//   decimal: [+|-]DIGITS[.DIGITS][(e|E)[+|-]DIGITS], such as 7047000,
//            -19828.125, .5 or 7.047e6
//   whole:   [+|-]DIGITS
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlix::options {

// A finite decimal number, the whole of `text`; none otherwise.
std::optional<double> ParseDecimal(std::string_view text);
// A whole number, the whole of `text`; none otherwise or beyond int64_t.
std::optional<int64_t> ParseWhole(std::string_view text);

}  // namespace vorlix::options
