/*
 * Builds the table of the options that shape the audio, writing --filter, --agc and --s9 into the
 * caller's ListeningOptions. The program's name picks how the help names the gain control.
 * vorlix-demod's help says "--gain", and any other program's says the gain slider. As in the
 * front-end table, --agc has a second, helpOnly entry that documents its valued form in a separate
 * paragraph. Each callback throws UsageError, ending with the "see --help" tail, for a value it
 * does not know.
 */
#include "options/listening_option_table.h"

#include <string>

#include "options/numbers.h"

namespace vorlix::options {

std::vector<Option> ListeningOptionTable(ListeningOptions& options, std::string_view program) {
    const std::string seeHelp = " (see " + std::string(program) + " --help)";
    // vorlix-demod has no slider: its gain is --gain.
    const bool demod = program == "vorlix-demod";
    const std::string gain = demod ? "--gain" : "the gain slider";
    // A capitalised copy for where the gain begins a sentence in the --agc help.
    const std::string gainFirst = demod ? "--gain" : "The gain slider";
    return {
        {.name = "--filter",
         .value = Value::kRequired,
         .take =
             [&options, seeHelp](std::optional<std::string_view> value) {
                 // The match is exact and case-sensitive, so "Block" or "BLOCK" is refused.
                 if (value == "block") {
                     options.filter = FilterKind::kBlock;
                 } else if (value == "clean") {
                     options.filter = FilterKind::kClean;
                 } else {
                     throw UsageError("--filter takes block or clean, not '" + std::string(*value) + "'" +
                                      seeHelp);
                 }
             },
         .usage = "--filter=block|clean",
         .help = "choose the filter that cuts the sideband out of the band. block, the default, "
                 "filters each block of 2048 frames on its own: a steady tone or carrier comes "
                 "with a faint buzz, everything else only about 30 dB below it, and voice sounds "
                 "a little rough. clean filters without block edges: no buzz, a steady tone 80 dB "
                 "above everything else; the same passband, tuning and loudness, the audio 21 ms "
                 "later.",
         .helpBeginsWithVerb = true},
        {.name = "--agc",
         .value = Value::kOptional,
         .take =
             [&options, seeHelp](std::optional<std::string_view> value) {
                 // A bare --agc means slow. Because the value is optional, the scanner takes it
                 // only after '=', so in "--agc fast" the word "fast" stays an operand.
                 if (!value || value == "slow") {
                     options.agc = AgcSpeed::kSlow;
                 } else if (value == "fast") {
                     options.agc = AgcSpeed::kFast;
                 } else {
                     throw UsageError("--agc takes slow or fast, not '" + std::string(*value) + "'" + seeHelp);
                 }
             },
         .help = "let the gain follow the station: stations strong and weak, and a station "
                 "through its fades, come out about equally loud, never clipped, and a strong "
                 "station that starts suddenly comes in without a burst. " +
                 gainFirst +
                 " becomes the most gain the AGC may give, which keeps the noise down between "
                 "stations. The same as --agc=slow.",
         .helpBeginsWithVerb = true},
        // The same option, with its value: a paragraph of its own.
        {.name = "--agc",
         .usage = "--agc=slow|fast",
         .help = "choose how quickly the AGC's gain rises again after a signal falls. slow suits "
                 "voice: the gain holds for a second, then rises 20 dB in 2 s. fast suits CW and "
                 "quick fading: it holds 0.2 s and rises 20 dB in 0.5 s. Either way a signal that "
                 "rises is followed within milliseconds.",
         .helpBeginsWithVerb = true,
         .helpOnly = true},
        {.name = "--s9",
         .value = Value::kRequired,
         .take =
             [&options, seeHelp](std::optional<std::string_view> value) {
                 // The value is required, so the scanner always supplies one here. The range is
                 // inclusive: -150 and 0 are accepted, and -150.5 is refused.
                 const std::optional<double> dbfs = ParseDecimal(*value);
                 if (!dbfs || *dbfs < kLowestS9Dbfs || *dbfs > kHighestS9Dbfs) {
                     throw UsageError("--s9 takes the level of S9 in dBFS, from -150 to 0, not '" +
                                      std::string(*value) + "'" + seeHelp);
                 }
                 options.s9Dbfs = *dbfs;
             },
         .usage = "--s9 DBFS",
         .help = "read the signal level as an S-meter does, 6 dB a unit, with S9 at DBFS: the "
                 "power in the passband, in dB of full scale, that your front end gives for a "
                 "signal of S9 (-150 to 0). The level is measured before any gain, so neither " +
                 gain + " nor the AGC moves it. vorlix-demod --level prints it.",
         .helpBeginsWithVerb = true},
    };
}

}  // namespace vorlix::options
