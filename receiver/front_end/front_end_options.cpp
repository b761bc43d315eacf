/*
 * Writes front-end options back as command-line text: --dc-block when set, then --iq-balance bare
 * for following or with DB,DEG for a fixed error, joined by single spaces.
 */
#include "receiver/front_end/front_end_options.h"

#include <cstdio>
#include <string_view>

namespace vorlix {
namespace {

constexpr std::string_view kDcBlock = "--dc-block";
constexpr std::string_view kIqBalance = "--iq-balance";

// %g keeps six significant digits, so a gain of 0.1234567 dB is written as 0.123457.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string FrontEndCommandLine(const FrontEndOptions& options) {
    std::string line = options.dcBlock ? std::string(kDcBlock) : "";
    // A space goes only between options, never before the first.
    const auto add = [&line](const std::string& option) { line += (line.empty() ? "" : " ") + option; };
    if (options.iqBalance == IqBalanceMode::kFollow) add(std::string(kIqBalance));
    if (options.iqBalance == IqBalanceMode::kFixed) {
        add(std::string(kIqBalance) + "=" + Number(options.fixedError.gainDb) + "," +
            Number(options.fixedError.phaseDeg));
    }
    return line;
}

}  // namespace vorlix
