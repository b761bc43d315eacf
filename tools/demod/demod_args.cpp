/*
 * Turns vorlix-demod's command-line words into a DemodCommand and builds the program's help text.
 * DemodOptions builds one option table whose take lambdas write into a Given. ParseDemodArgs scans
 * the words with that table, and DemodHelpText builds the same table over an unused Given only to
 * list the options. After scanning, ParseDemodArgs checks the options together: it pairs --lo with
 * --frequency, turns --tune, --carrier or --frequency into a tuning position for the chosen
 * sideband, and takes exactly two file names. Tuning text is held until scanning ends because its
 * range depends on --usb, which may come later on the line.
 */
#include "tools/demod/demod_args.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "options/front_end_option_table.h"
#include "options/listening_option_table.h"
#include "options/numbers.h"
#include "options/option_help.h"
#include "options/option_scanner.h"
#include "receiver/dsp.h"
#include "receiver/gain.h"
#include "receiver/sideband.h"
#include "base/errors.h"

namespace vorlix::tools {
namespace {

constexpr std::string_view kProgram = "vorlix-demod";
constexpr std::string_view kSeeHelp = " (see vorlix-demod --help)";

// Wraps bad input in single quotes inside error messages, so an empty or blank value still shows
// up.
std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// ParseWholeNumber("--gain", "61", 60) throws "--gain takes a whole number from 0 to 60, not
// '61'".
int ParseWholeNumber(std::string_view option, std::string_view text, int max) {
    const std::optional<int64_t> v = options::ParseWhole(text);
    if (!v || *v < 0 || *v > max) {
        throw UsageError(std::string(option) + " takes a whole number from 0 to " + std::to_string(max) +
                         ", not " + Quoted(text));
    }
    return static_cast<int>(*v);
}

// Hz as short as it reads back exactly: "7047000", "5953.125".
std::string HzText(double hz) {
    char text[64];
    // With no precision given, to_chars writes the shortest text that reads back to the same
    // double, and fixed keeps 7047000 from turning into an exponent form.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, hz, std::chars_format::fixed);
    // If the fixed form does not fit in 64 chars, to_chars reports an error and the result is an
    // empty string.
    return std::string(text, ec == std::errc{} ? end : text);
}

// The carriers the tuning slider reaches, as the messages name them.
std::string CarrierRange(Sideband sideband) {
    // The ends are slider positions 0 and kTuningMax for this sideband; the " with --usb" suffix
    // tells the user that the range depends on that option.
    return "from " + HzText(CarrierHz(sideband, 0)) + " to " + HzText(CarrierHz(sideband, kTuningMax)) +
           (sideband == Sideband::kUpper ? " with --usb" : "");
}

// What the options give, before they are checked together.
struct Given {
    DemodCommand cmd;
    // The one option of --tune, --carrier and --frequency given, and its value.
    std::string_view tuneOption;
    // A view into the caller's words, valid only while ParseDemodArgs's args are.
    std::string_view tuneValue;
    // Parsed at once by ParseLoHz; its pairing with --frequency is checked only after scanning.
    std::optional<double> loHz;
};

std::vector<options::Option> DemodOptions(Given& g) {
    using options::Option;
    using options::Value;
    DemodCommand& cmd = g.cmd;
    // The three tuning options share one slot: the first records its name and text, and any later
    // one throws, whichever of them comes first.
    const auto tuneBy = [&g](std::string_view name) {
        // name is captured by value, so each lambda keeps it after tuneBy returns.
        return [&g, name](std::optional<std::string_view> value) {
            if (!g.tuneOption.empty()) {
                throw UsageError("give either " + std::string(g.tuneOption) + " or " + std::string(name) +
                                 ", not both");
            }
            g.tuneOption = name;
            g.tuneValue = *value;
        };
    };
    std::vector<Option> table = {
        {.name = "--tune",
         .value = Value::kRequired,
         .take = tuneBy("--tune"),
         .usage = "--tune V",
         .help = "the tuning slider's position, 0 to 1700 (default 0, where the window starts). "
                 "The carrier is (2V - 1692) x 11.71875 Hz: -19828.125 Hz at 0, 0 Hz at 846, "
                 "+20015.625 Hz at 1700; each step moves it by 23.4375 Hz."},
        {.name = "--carrier",
         .value = Value::kRequired,
         .take = tuneBy("--carrier"),
         .usage = "--carrier HZ",
         .help = "the carrier in Hz, from -19828.125 to +20015.625, instead of a position: the "
                 "position whose carrier lies nearest is used (and named on stderr when it is not "
                 "exactly HZ). Give one of --tune, --carrier and --frequency."},
        {.name = "--lo",
         .value = Value::kRequired,
         .take = [&g](std::optional<std::string_view> value) { g.loHz = options::ParseLoHz("--lo", *value); },
         .usage = "--lo HZ --frequency HZ",
         .help = "tunes by radio frequency: --lo is the frequency that the front end turns into 0 "
                 "Hz, --frequency the station's suppressed carrier on the radio's dial. The same as "
                 "--carrier at (frequency - lo), to the bit: --lo 7047000 --frequency 7053000 is "
                 "--carrier 6000."},
        {.name = "--frequency", .value = Value::kRequired, .take = tuneBy("--frequency")},
        {.name = "--usb",
         .take = [&cmd](std::optional<std::string_view>) { cmd.usb = true; },
         .help = "hears the upper sideband, as the window's --usb does: the band 2414 Hz wide just "
                 "above the carrier. The carrier then runs from -20015.625 to +19828.125 Hz: --tune "
                 "V puts it at (2V - 1708) x 11.71875 Hz, so that a higher position is still a "
                 "higher frequency, and --carrier and --frequency take the nearest position as "
                 "before. By amateur convention voice is sent on the lower sideband below 10 MHz "
                 "and on the upper one from 10 MHz up, VHF and UHF included."},
        {.name = "--gain",
         .value = Value::kRequired,
         .take =
             [&cmd](std::optional<std::string_view> value) {
                 // Setting gainSlider makes Run replace the window's starting gain with
                 // GainFromSlider's value.
                 cmd.gainSlider = ParseWholeNumber("--gain", *value, kGainSliderMax);
             },
         .usage = "--gain V",
         .help = "the gain slider's value, 0 to 60 (roughly dB): the audio is multiplied by "
                 "floor(exp(V / 60 x 6.908)), which is 1 up to V = 6, 10 at 20 and 1000 at 60; "
                 "audio beyond full scale is clipped. Without --gain the gain is 1, as when the "
                 "window opens."},
        {.name = "--spectrum",
         .value = Value::kRequired,
         .take =
             [&cmd](std::optional<std::string_view> value) {
                 // An empty name is refused here; a name equal to OUTPUT is refused after
                 // scanning.
                 if (value->empty()) throw UsageError("--spectrum needs a file name");
                 cmd.spectrum = *value;
             },
         .usage = "--spectrum FILE.png",
         .help = "also writes the window's spectrum display as it stands after the last block: "
                 "the peak of every tenth bin since the start, -24 kHz on the left, +24 kHz on the "
                 "right, tick marks every 5039 Hz from -19945 Hz (-20, -15, ... +20 kHz). Written, "
                 "like OUTPUT, only when complete. With --usb the window's display is drawn as it "
                 "is then, the band still rising to the right."},
        {.name = "--swap-iq",
         .take = [&cmd](std::optional<std::string_view>) { cmd.swapIq = true; },
         .help = "exchanges the left and right channels of INPUT as they are read, for a "
                 "recording with Q on the left and I on the right: use it when the spectrum looks "
                 "mirrored, or when stations tuned by their frequency are not heard. All that "
                 "follows the reading is as for a recording wired the usual way."},
    };
    // The front-end options write into cmd.frontEnd. The note is added to the last entry, so it
    // ends that group in the help.
    std::vector<Option> corrections = options::FrontEndOptionTable(cmd.frontEnd, kProgram);
    corrections.back().help +=
        "\nThe corrections start with the first block of INPUT and go on as they do in the "
        "window, through Off and On: a recording made with vorlix-ssb --record-iq, run with the "
        "options the window had, gives what the window played.";
    table.insert(table.end(), corrections.begin(), corrections.end());
    // listening[2] assumes ListeningOptionTable returns at least three entries with the AGC option
    // third; if that order changes, the note lands under another option.
    std::vector<Option> listening = options::ListeningOptionTable(cmd.listening, kProgram);
    // Below the last of the AGC's paragraphs, --agc=slow|fast.
    listening[2].help += "\nLike the corrections, the filter and the AGC start with the first block of INPUT "
                         "and go on as in the window: the same options give what the window played.";
    table.insert(table.end(), listening.begin(), listening.end());
    table.push_back({.name = "--level",
                     .take = [&cmd](std::optional<std::string_view>) { cmd.level = true; },
                     .help = "prints the signal level on stderr, one line for each second of INPUT: "
                             "the power in the passband in dBFS, the mean over that second, and "
                             "with --s9 the S-meter's reading, such as \"12 s: -61.3 dBFS S9+12\"."});
    // --help and --version here only set flags; main prints the text, after ParseDemodArgs
    // returns.
    table.push_back({.name = "--help",
                     .take = [&cmd](std::optional<std::string_view>) { cmd.help = true; },
                     .help = "shows this text.",
                     .answersAlone = true,
                     .aliases = {"-h"}});
    table.push_back({.name = "--version",
                     .take = [&cmd](std::optional<std::string_view>) { cmd.version = true; },
                     .help = "shows the version.",
                     .answersAlone = true});
    return table;
}

}  // namespace

// Scans the words first, then checks option pairs, then tuning, then files, so a tuning error is
// reported ahead of a wrong file count.
DemodCommand ParseDemodArgs(std::span<const std::string_view> args) {
    Given g;
    DemodCommand& cmd = g.cmd;
    const std::vector<options::Option> table = DemodOptions(g);
    const options::Scan scan = options::ScanArguments(table, args, kProgram);
    // With --help or --version, no other check runs and the rest of cmd is left as scanned.
    if (scan.answered) return cmd;
    const std::vector<std::string_view>& files = scan.operands;
    const std::string_view tuneOption = g.tuneOption;
    const std::string_view tuneValue = g.tuneValue;
    const std::optional<double> loHz = g.loHz;

    // Chosen after scanning, so --usb changes the tuning range even when it follows --tune or
    // --carrier.
    const Sideband sideband = cmd.usb ? Sideband::kUpper : Sideband::kLower;
    if (tuneOption == "--frequency" && !loHz) {
        throw UsageError("--frequency needs --lo, the frequency the front end turns into 0 Hz");
    }
    if (loHz && tuneOption != "--frequency") {
        throw UsageError("--lo needs --frequency, the station's frequency to tune to");
    }
    if (tuneOption == "--tune") {
        // ParseWholeNumber has already held the value to 0..kTuningMax before the narrowing cast.
        cmd.tuning = static_cast<int16_t>(ParseWholeNumber(tuneOption, tuneValue, kTuningMax));
    } else if (tuneOption == "--carrier" || tuneOption == "--frequency") {
        const std::optional<double> hz = options::ParseDecimal(tuneValue);
        // lo is 0 for --carrier, so one test serves both options: --lo 7047000 --frequency 7053000
        // is tested as a 6000 Hz carrier.
        const double lo = loHz.value_or(0);
        const double lowest = CarrierHz(sideband, 0);
        const double highest = CarrierHz(sideband, kTuningMax);
        // Written this way round so that a missing number is refused too.
        if (!hz || !(*hz - lo >= lowest && *hz - lo <= highest)) {
            if (tuneOption == "--carrier") {
                throw UsageError("--carrier takes a frequency in Hz " + CarrierRange(sideband) + ", not " +
                                 Quoted(tuneValue));
            }
            // Here the range is given in dial terms: both ends are shifted by lo.
            throw UsageError("--frequency takes a frequency in Hz from " + HzText(lo + lowest) + " to " +
                             HzText(lo + highest) + " (--lo " + HzText(lo) + (cmd.usb ? " with --usb" : "") +
                             "), not " + Quoted(tuneValue));
        }
        // The carrier as asked is kept beside the position, so Run can say when the nearest
        // position does not match it exactly.
        cmd.carrierHz = *hz - lo;
        cmd.tuning = static_cast<int16_t>(NearestPosition(sideband, *cmd.carrierHz));
    }
    if (files.size() != 2) {
        throw UsageError("expected INPUT and OUTPUT, got " + std::to_string(files.size()) +
                         (files.size() == 1 ? " file name" : " file names") + std::string(kSeeHelp));
    }
    cmd.input = files[0];
    cmd.output = files[1];
    if (cmd.input.empty()) throw UsageError("INPUT is an empty file name");
    if (cmd.output.empty()) throw UsageError("OUTPUT is an empty file name");
    // cmd.output cannot be empty at this point, so an unset (empty) spectrum never matches it.
    if (cmd.spectrum == cmd.output) {
        throw UsageError(cmd.spectrum + ": is named for both the audio and the spectrum");
    }
    return cmd;
}

std::string_view DemodHelpText() {
    // Built once, on the first call, into a function-local static; the returned view stays valid
    // for the rest of the program.
    static const std::string text = [] {
        constexpr std::string_view kBeforeOptions = R"(Usage: vorlix-demod [OPTIONS] INPUT OUTPUT
  or:  vorlix-demod --help | --version

Demodulates a recording of a receiver front end's I/Q signal with the same
signal chain as Vorlix SSB's window and writes the audio to a WAV file: what
the window would have played had the recording come in on the sound card.

The carrier is the frequency, in the I/Q spectrum of the input, of the
suppressed carrier of the station to be heard. 0 Hz is the front end's own
frequency; a positive frequency is one where the right channel lags the
left one by a quarter period. The receiver hears the lower sideband: the
band 2414 Hz wide just below the carrier. A signal at (carrier - a) Hz is
heard as a tone of a Hz, for a from 0 to 2414 Hz; everything above the
carrier, or further below it, is discarded. With --usb it hears the upper
sideband instead, the band just above the carrier, (carrier + a) Hz.

The input is processed in blocks of 2048 frames from the first frame on, as
the sound card delivers them; the last block is completed with silence.
Inputs longer than a minute show their progress when stderr is a terminal.
As the window does, vorlix-demod looks at the input as it goes and says on
stderr, and goes on, when both channels carry the same signal (a mono
input), one or both are silent, the input clips, or a large DC offset or
I/Q error calls for one of the corrections below.

Options:
)";
        constexpr std::string_view kAfterOptions = R"(
Files:
  INPUT   a sound file with 2 channels at 48000 frames per second: the left
          channel is the real part (I), the right channel the imaginary part
          (Q). Any format libsndfile reads: WAV, RF64, W64, FLAC, AIFF, ...
          The receiver works on 16-bit samples: 8-bit samples are scaled up,
          24- and 32-bit ones keep their top 16 bits, and floating-point
          samples are multiplied by 32768 and rounded, so full scale +1.0
          and -1.0 become +32767 (clipped) and -32768; values beyond full
          scale are clipped. (libsndfile's own conversion would either keep
          floats unscaled, making them -1, 0 or 1, or scale them to the
          loudest sample in the file; neither is used.)
  OUTPUT  a 16-bit PCM WAV file, 2 channels at 48000 frames per second, both
          channels carrying the same audio, with exactly as many frames as
          INPUT; samples stay within -10000..10000. It is written under a
          temporary name beside OUTPUT and renamed only when complete, so a
          failed or interrupted run leaves an existing OUTPUT as it was.
          Audio longer than about 6 h 12 min does not fit a WAV file and is
          written as RF64. OUTPUT must not be INPUT. An OUTPUT that exists
          must be a regular file (or a symlink to one, which is replaced):
          a FIFO or a device such as /dev/null or /dev/stdout is refused.

Exit status:
  0   done.
  1   a file could not be read or written.
  2   the command line is wrong.
)";
        // The table is built only for its names and help, so the Given it captures is never
        // written.
        Given unused;
        return std::string(kBeforeOptions) +
               options::OptionsHelp(DemodOptions(unused), 16, options::Person::kProgram) +
               std::string(kAfterOptions);
    }();
    return text;
}

}  // namespace vorlix::tools
