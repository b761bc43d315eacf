/*
 * Parses the grammar of numbers.h on top of std::from_chars. On its own, from_chars accepts "inf"
 * and "nan", refuses a leading '+' and stops at the first character it cannot use. So a single
 * plus is dropped first, the first character must be a digit or a point, and the whole text must
 * be consumed.
 */
#include "options/numbers.h"

#include <charconv>
#include <cmath>

namespace vorlix::options {
namespace {

// from_chars takes a '-' but no '+'; a number has one sign at most.
bool DropPlus(std::string_view& text) {
    if (!text.starts_with('+')) return true;
    text.remove_prefix(1);
    // "+5" becomes "5". "++5" and "+-5" are refused, and "-5" passes untouched.
    return !text.starts_with('-') && !text.starts_with('+');
}

bool StartsWithDigitOrPoint(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    // "-.5" passes, while "", "-" and "-e5" fail.
    return !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.');
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    // The first character check keeps out from_chars' "inf" and "nan".
    if (!DropPlus(text) || !StartsWithDigitOrPoint(text)) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The end check refuses trailing text such as "12abc". An exponent too large, as in "1e400",
    // fails with an error code, and isfinite guards any non-finite value that still gets through.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> ParseWhole(std::string_view text) {
    // A lone "-" reaches from_chars and fails there. "9223372036854775808" is out of range and
    // gives none.
    if (!DropPlus(text) || text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace vorlix::options
