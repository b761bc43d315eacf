// The one number grammar of the command lines.
#include <gtest/gtest.h>

#include "options/numbers.h"

namespace vorlix::options {
namespace {

// ParseDecimal yields a value or nullopt, and each case compares the whole optional, so a refused
// text must give nullopt, not zero.
TEST(Numbers, DecimalsAreDigitsWithOneSignAPointAndAnExponent) {
    // Bare points, signs and exponents are refused alone or doubled, as are spaces, hex, suffixes,
    // commas, the names of infinity and NaN, and 1e999, which is beyond a double.
    const std::vector<std::pair<std::string_view, std::optional<double>>> cases = {
        {"0", 0.0},
        {"7047000", 7047000.0},
        {"-19828.125", -19828.125},
        {"+20015.625", 20015.625},
        {".5", 0.5},
        {"5.", 5.0},
        {"7.047e6", 7047000.0},
        {"1E-3", 0.001},
        {"-0", -0.0},
        {"1e-9", 1e-9},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"--5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"7.1M", std::nullopt},
        {"1,5", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"+nan", std::nullopt},
        {"infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseDecimal(text), value) << "'" << text << "'";
    }
}

TEST(Numbers, WholeNumbersAreDigitsWithOneSign) {
    // 4294967295 is past the int32 range yet accepted; twenty nines overflow int64_t and give
    // nullopt, while any point or exponent refuses the text.
    const std::vector<std::pair<std::string_view, std::optional<int64_t>>> cases = {
        {"0", 0},
        {"1700", 1700},
        {"+5", 5},
        {"-1", -1},
        {"4294967295", 4294967295},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"12.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {" 5", std::nullopt},
        {"5.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    // The text is printed between quotes so a failing empty or space-padded case is visible.
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseWhole(text), value) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace vorlix::options
