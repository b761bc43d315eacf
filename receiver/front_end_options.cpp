/*
 * Parses, prints and documents the front-end options. A caller first asks IsFrontEndOption whether
 * an argument is one of them, then passes it to TakeFrontEndOption, which fills one
 * FrontEndOptions across calls and returns an error line or empty. FrontEndCommandLine writes the
 * options back in the same spelling, and FrontEndHelp lays out their texts for --help.
 */
#include "receiver/front_end_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace vorlix {
namespace {

constexpr std::string_view kDcBlock = "--dc-block";
constexpr std::string_view kIqBalance = "--iq-balance";

// A decimal number with an optional sign, the whole of `text`.
bool ParseNumber(std::string_view text, double& value) {
    // One leading '+' is dropped, since from_chars takes '-' but not '+', and a second one, as in
    // "++1", is refused. The fixed format admits no exponent, and the whole text must be consumed,
    // so "0.5x" fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// Six significant digits with %g and no trailing zeros: 0.5 prints as "0.5", 10 as "10".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

bool IsFrontEndOption(std::string_view arg) {
    for (const std::string_view name : {kDcBlock, kIqBalance}) {
        // Matches the bare name or the name followed by '=', so "--dc-block=1" counts and is
        // refused later, while "--iq-balancex" does not count.
        if (arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')) {
            return true;
        }
    }
    return false;
}

std::string TakeFrontEndOption(std::string_view arg, FrontEndOptions& options) {
    // Anything else is treated as an --iq-balance form, which relies on IsFrontEndOption having
    // accepted the argument.
    if (arg.starts_with(kDcBlock)) {
        if (arg != kDcBlock) return std::string(kDcBlock) + " takes no value";
        if (options.dcBlock) return std::string(kDcBlock) + " is given more than once";
        options.dcBlock = true;
        return {};
    }
    // Checked before any value is parsed, so a second --iq-balance in either form is refused.
    if (options.iqBalance != IqBalanceMode::kOff) return std::string(kIqBalance) + " is given more than once";
    if (arg == kIqBalance) {
        options.iqBalance = IqBalanceMode::kFollow;
        return {};
    }
    // "--iq-balance=0.5,-2" leaves "0.5,-2", split at the first comma into 0.5 and -2; "1,2,3"
    // fails because "2,3" is not wholly a number.
    const std::string_view value = arg.substr(kIqBalance.size() + 1);
    const size_t comma = value.find(',');
    IqError error;
    if (comma == std::string_view::npos || !ParseNumber(value.substr(0, comma), error.gainDb) ||
        !ParseNumber(value.substr(comma + 1), error.phaseDeg)) {
        return std::string(kIqBalance) + "=DB,DEG takes two numbers, the gain error in dB and the "
               "phase error in degrees, such as 0.5,-2; not '" + std::string(value) + "'";
    }
    // Inclusive bounds: 10 dB and 45 degrees pass, 10.1 dB does not.
    if (std::abs(error.gainDb) > kMaxIqGainDb || std::abs(error.phaseDeg) > kMaxIqPhaseDeg) {
        return std::string(kIqBalance) + "=DB,DEG corrects at most " + Number(kMaxIqGainDb) +
               " dB and " + Number(kMaxIqPhaseDeg) + " degrees either way, not '" + std::string(value) + "'";
    }
    options.iqBalance = IqBalanceMode::kFixed;
    options.fixedError = error;
    return {};
}

std::string FrontEndCommandLine(const FrontEndOptions& options) {
    // The order is fixed and add puts one space between options: both set with 0.5,-2 gives
    // "--dc-block --iq-balance=0.5,-2".
    std::string line = options.dcBlock ? std::string(kDcBlock) : "";
    const auto add = [&line](const std::string& option) { line += (line.empty() ? "" : " ") + option; };
    if (options.iqBalance == IqBalanceMode::kFollow) add(std::string(kIqBalance));
    if (options.iqBalance == IqBalanceMode::kFixed) {
        add(std::string(kIqBalance) + "=" + Number(options.fixedError.gainDb) + "," +
            Number(options.fixedError.phaseDeg));
    }
    return line;
}

std::string FrontEndHelp(int column, bool imperative) {
    // Each text begins with a verb that takes an "s" unless imperative.
    const std::vector<std::pair<std::string_view, std::string_view>> options = {
        {kDcBlock,
         "remove the DC offset of each input channel before the receiver's chain, with a "
         "high-pass near 1 Hz: the steady tone heard when the carrier lies within 2.4 kHz above "
         "0 Hz, and the spike it draws in the middle of the display, go; nothing else that is "
         "heard changes."},
        {kIqBalance,
         "correct the gain and phase error between I and Q, which lets a strong station "
         "through a second time, mirrored on the other side of 0 Hz: 24 dB down for an error "
         "of 1 dB and 3 degrees, more than 60 dB down once corrected. The error is estimated "
         "from the band itself, continuously: within seconds of the start, following slow "
         "drift, and leaving a balanced input as it is."},
        {"--iq-balance=DB,DEG",
         "correct a fixed error instead, for a front end whose error was measured: Q has DB "
         "dB more gain than I and leads its proper phase by DEG degrees (at most 10 dB and 45 "
         "degrees either way). vorlix-band --imbalance DB,DEG makes a band with that error."},
    };
    constexpr size_t kWidth = 79;
    const std::string indent(static_cast<size_t>(column), ' ');
    std::string help;
    for (const auto& [name, text] : options) {
        std::string line = "  " + std::string(name);
        // The name needs two spaces before the text column; otherwise it gets a line of its own.
        // With column 24, "  --iq-balance=DB,DEG" (21 characters) fits and is padded to 24.
        if (line.size() + 2 > indent.size()) {
            help += line + "\n";
            line = indent;
        } else {
            line.resize(indent.size(), ' ');
        }
        std::istringstream words{std::string(text)};
        std::string word;
        bool first = true;
        bool verb = true;
        while (words >> word) {
            // Only the first word takes the 's': "remove" becomes "removes".
            if (verb && !imperative) word += 's';
            verb = false;
            // A word that would pass column 79 starts a new indented line; the first word on a
            // line is always placed, however long.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                help += line + "\n";
                line = indent;
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
        }
        help += line + "\n";
    }
    return help;
}

}  // namespace vorlix
