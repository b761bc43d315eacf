/*
 * Builds the front-end options' table, whose take callbacks check a value and write it straight
 * into the caller's FrontEndOptions, and parses the radio frequency that --lo takes. A bad value
 * throws UsageError, and the table's messages end with the program's "see --help" tail.
 * --iq-balance has two entries. The first is scanned and handles both the bare form and the DB,DEG
 * form. The second is helpOnly, so OptionsHelp gives the valued form a paragraph of its own.
 * Number prints the limits in messages as text the user can type back.
 */
#include "options/front_end_option_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "options/numbers.h"

namespace vorlix::options {
namespace {

constexpr double kHighestLoHz = 1e12;

// Written in the C locale whatever the program's: the user types it back.
std::string Number(double v, std::chars_format format = std::chars_format::general) {
    // 32 characters hold any double in general format; should to_chars still fail, the result is
    // an empty string rather than a partial one.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v, format);
    return std::string(text, ec == std::errc{} ? end : text);
}

}  // namespace

std::vector<Option> FrontEndOptionTable(FrontEndOptions& options, std::string_view program) {
    // Captured by value in the lambda, because the table and its callbacks outlive this call; only
    // `options` is held by reference.
    const std::string seeHelp = " (see " + std::string(program) + " --help)";
    return {
        {.name = "--dc-block",
         .take = [&options](std::optional<std::string_view>) { options.dcBlock = true; },
         .help = "remove the DC offset of each input channel before the receiver's chain, with a "
                 "high-pass near 1 Hz: the steady tone heard when the carrier lies within 2.4 kHz "
                 "above 0 Hz, and the spike it draws in the middle of the display, go; nothing "
                 "else that is heard changes.",
         .helpBeginsWithVerb = true},
        {.name = "--iq-balance",
         .value = Value::kOptional,
         .take =
             [&options, seeHelp](std::optional<std::string_view> value) {
                 // A bare --iq-balance selects the continuous estimate and leaves fixedError as it
                 // was.
                 if (!value) {
                     options.iqBalance = IqBalanceMode::kFollow;
                     return;
                 }
                 // The value is split at its first comma, so "0.5,-2" gives 0.5 dB and -2 degrees.
                 // "0.5" has no comma, so both parts are none and it is refused. In "0.5,-2,3" the
                 // degree part "-2,3" fails to parse.
                 const size_t comma = value->find(',');
                 const std::optional<double> db =
                     comma == std::string_view::npos ? std::nullopt : ParseDecimal(value->substr(0, comma));
                 const std::optional<double> deg =
                     comma == std::string_view::npos ? std::nullopt : ParseDecimal(value->substr(comma + 1));
                 if (!db || !deg) {
                     throw UsageError("--iq-balance=DB,DEG takes two numbers, the gain error in dB and the "
                                      "phase error in degrees, such as 0.5,-2; not '" +
                                      std::string(*value) + "'" + seeHelp);
                 }
                 // The limits apply to the magnitude, so a negative error is allowed as far as a
                 // positive one.
                 if (std::abs(*db) > kMaxIqGainDb || std::abs(*deg) > kMaxIqPhaseDeg) {
                     throw UsageError("--iq-balance=DB,DEG corrects at most " + Number(kMaxIqGainDb) +
                                      " dB and " + Number(kMaxIqPhaseDeg) + " degrees either way, not '" +
                                      std::string(*value) + "'" + seeHelp);
                 }
                 // Reached only after both checks pass, so a refused value leaves `options`
                 // untouched.
                 options.iqBalance = IqBalanceMode::kFixed;
                 options.fixedError = {*db, *deg};
             },
         .help = "correct the gain and phase error between I and Q, which lets a strong station "
                 "through a second time, mirrored on the other side of 0 Hz: 24 dB down for an "
                 "error of 1 dB and 3 degrees, more than 60 dB down once corrected. The error is "
                 "estimated from the band itself, continuously: within seconds of the start, "
                 "following slow drift, and leaving a balanced input as it is.",
         .helpBeginsWithVerb = true},
        // The same option, with its value: a paragraph of its own.
        {.name = "--iq-balance",
         .usage = "--iq-balance=DB,DEG",
         .help = "correct a fixed error instead, for a front end whose error was measured: Q has "
                 "DB dB more gain than I and leads its proper phase by DEG degrees (at most 10 dB "
                 "and 45 degrees either way). vorlix-band --imbalance DB,DEG makes a band with "
                 "that error.",
         .helpBeginsWithVerb = true,
         .helpOnly = true},
    };
}

double ParseLoHz(std::string_view option, std::string_view text) {
    const std::optional<double> hz = ParseDecimal(text);
    // 0 is accepted, as are the bounds themselves. "7047000" gives 7047000.0, while "-1", "1e13"
    // and "7 MHz" throw. The fixed format writes the limit out as 1000000000000 rather than 1e+12.
    if (!hz || *hz < 0 || *hz > kHighestLoHz) {
        throw UsageError(std::string(option) + " takes the front end's frequency in Hz, from 0 to " +
                         Number(kHighestLoHz, std::chars_format::fixed) + ", not '" + std::string(text) + "'");
    }
    return *hz;
}

}  // namespace vorlix::options
