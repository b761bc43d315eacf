// vorlix-band: writes a synthetic I/Q band of lower-sideband stations, CW
// beacons and noise, to try the receiver without a radio.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/numbers.h"
#include "options/option_help.h"
#include "options/option_scanner.h"
#include "tools/band/audio_file.h"
#include "tools/band/band_synth.h"
#include "tools/band/front_end_faults.h"
#include "base/errors.h"
#include "fileio/file_checks.h"
#include "fileio/replacement_file.h"
#include "fileio/wav_writer.h"

namespace {

using vorlix::UsageError;
using vorlix::band::BandBuilder;
using vorlix::band::kRate;

// HelpText prints this first, then the option list, then kHelpAfterOptions.
constexpr const char* kHelpBeforeOptions = R"(Usage: vorlix-band [OPTIONS] OUTPUT.wav
  or:  vorlix-band --help | --version

Writes a synthetic band as a quadrature front end delivers it: a 16-bit WAV,
48000 frames/s, left channel the real part, right channel the imaginary part.
Frequencies run from -24000 to +24000 Hz. The same options give the same file.

)";

constexpr const char* kHelpAfterOptions = R"(
An existing OUTPUT is replaced only when the new band is complete, and only
if it is a regular file: a FIFO or a device is refused and left alone.

Voices are read a piece at a time, so a band takes a few MB of memory
however long they are. A voice longer than 10.9 s is kept, once worked out,
in an unnamed temporary file in $TMPDIR (else /tmp), 8 bytes a frame, which
goes with the program; where none can be written, the voice is worked out
again each time it repeats.

Example:
  espeak-ng -w voice.wav "This is a test."
  vorlix-band --station 5953.125:voice.wav --carrier -3000 --noise -60 band.wav
  vorlix-demod --carrier 5953.125 band.wav heard.wav
)";

// Declared ahead because the --help lambda in BandOptions calls it, and HelpText in turn builds
// its option list from BandOptions.
std::string HelpText();

// One --station as given. hz is already within the band, db is at most 0, and source is still
// either a file name or "tone"/"tone=F"; AddStation tells these apart.
struct StationArg {
    double hz;
    std::string source;
    double db;
};

// Filled by the option lambdas in BandOptions. An empty seconds means the length comes from the
// voices, or is 10 s without any; faults stays at its defaults unless --imbalance, --dc or --mono
// is given.
struct Args {
    std::vector<StationArg> stations;
    std::vector<std::pair<double, double>> carriers;  // hz, db
    std::optional<double> noiseDb;
    uint32_t seed = 1;
    std::optional<double> seconds;
    vorlix::band::FrontEndFaults faults;
    std::string output;
};

// `what` only names the option in the message: ParseNumber("x", "--noise") throws "--noise must be
// a number, not 'x'".
double ParseNumber(const std::string& text, const std::string& what) {
    const std::optional<double> value = vorlix::options::ParseDecimal(text);
    if (!value) throw UsageError(what + " must be a number, not '" + text + "'");
    return *value;
}

// The range is half-open: with kRate 48000, -24000 Hz is accepted and +24000 Hz is refused.
double ParseFrequency(const std::string& text, const std::string& what) {
    const double hz = ParseNumber(text, what);
    if (hz < -kRate / 2.0 || hz >= kRate / 2.0) {
        throw UsageError(what + " " + text + " Hz is outside -24000..24000 Hz");
    }
    return hz;
}

// "A,B"
std::pair<double, double> ParsePair(const std::string& text, const std::string& what) {
    // Only the first comma splits; the text on each side goes to ParseNumber, so an empty side is
    // refused as "not a number".
    const size_t comma = text.find(',');
    if (comma == std::string::npos) throw UsageError(what + " takes two numbers A,B, not '" + text + "'");
    return {ParseNumber(text.substr(0, comma), what), ParseNumber(text.substr(comma + 1), what)};
}

// "VALUE[@DB]"
std::pair<std::string, double> SplitLevel(const std::string& text, double defaultDb, const std::string& what) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos) return {text, defaultDb};
    const double db = ParseNumber(text.substr(at + 1), what + " level");
    // Levels are relative to full scale, so 0 dB is the highest one accepted.
    if (db > 0) throw UsageError(what + " level " + text.substr(at + 1) + " dB is above full scale");
    return {text.substr(0, at), db};
}

// Each option once, but for the stations and carriers, of which a band
// may have any number.
std::vector<vorlix::options::Option> BandOptions(Args& args) {
    using vorlix::options::Value;
    using Given = std::optional<std::string_view>;
    // Every take lambda captures args by reference, so the returned table may be used only while
    // that Args lives; Parse and HelpText both keep theirs for that long.
    return {
        {.name = "--station",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const std::string spec(*value);
                 // The first colon ends HZ, so the source may itself hold colons:
                 // "5953.125:dir:x.wav" gives the source "dir:x.wav".
                 const size_t colon = spec.find(':');
                 if (colon == std::string::npos)
                     throw UsageError("--station needs HZ:SOURCE, not '" + spec + "'");
                 // The level is split off before the frequency is parsed, with -12 dB when no '@'
                 // is given.
                 const auto [source, db] = SplitLevel(spec.substr(colon + 1), -12, "--station");
                 // For example "5000:@-6", which has a level but no file or tone.
                 if (source.empty()) throw UsageError("--station " + spec + " names no source");
                 args.stations.push_back({ParseFrequency(spec.substr(0, colon), "--station"), source, db});
             },
         .usage = "--station HZ:SOURCE[@DB]",
         .help = "a lower-sideband station with its suppressed carrier at HZ: tuned to HZ, the "
                 "receiver plays SOURCE. SOURCE is an audio file (speech from espeak-ng, for "
                 "instance; any rate, mixed to mono, kept to 200-2400 Hz and repeated to fill the "
                 "band) or \"tone\" or \"tone=F\" for a steady tone of F Hz (default 1000, at most "
                 "2400). DB is its peak level relative to full scale (default -12) over the part "
                 "the band plays.",
         .repeats = true},
        {.name = "--carrier",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 // Same VALUE[@DB] form as a station, with -20 dB when no level is given.
                 const auto [hz, db] = SplitLevel(std::string(*value), -20, "--carrier");
                 args.carriers.emplace_back(ParseFrequency(hz, "--carrier"), db);
             },
         .usage = "--carrier HZ[@DB]",
         .help = "an unmodulated carrier, a CW beacon (default -20 dB).",
         .repeats = true},
        {.name = "--noise",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const std::string text(*value);
                 args.noiseDb = ParseNumber(text, "--noise");
                 if (*args.noiseDb > 0) throw UsageError("--noise " + text + " dB is above full scale");
             },
         .usage = "--noise DB",
         .help = "a noise floor of total power DB relative to full scale, for example -50."},
        {.name = "--seed",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const std::optional<int64_t> seed = vorlix::options::ParseWhole(*value);
                 // Bounds are those of uint32_t, so the cast below keeps the value unchanged.
                 if (!seed || *seed < 0 || *seed > 4294967295) {
                     throw UsageError("--seed must be a whole number from 0 to 4294967295");
                 }
                 args.seed = static_cast<uint32_t>(*seed);
             },
         .usage = "--seed N",
         .help = "seed of the noise (default 1)."},
        {.name = "--duration",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const std::string text(*value);
                 args.seconds = ParseNumber(text, "--duration");
                 if (*args.seconds <= 0 || *args.seconds > 3600) {
                     throw UsageError("--duration must be more than 0 and at most 3600 seconds");
                 }
                 // Refuses lengths that round to no frames: 0.00001 s x 48000 = 0.48 rounds to 0
                 // and is refused, while 0.00002 s gives 0.96, which rounds to 1 frame.
                 if (std::lround(*args.seconds * kRate) == 0) {
                     throw UsageError("--duration " + text + " is shorter than one frame (1/48000 s)");
                 }
             },
         .usage = "--duration SECONDS",
         .help = "length of the band, at most 3600 (default: the longest voice once through, or "
                 "10 seconds without voices). Voice files must last at most an hour and have at "
                 "least 4000 frames per second."},
        {.name = "--imbalance",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const auto [db, deg] = ParsePair(std::string(*value), "--imbalance");
                 // Each limit holds either way: -20 dB and -89 degrees are accepted, 20.5 dB is
                 // not.
                 if (std::abs(db) > 20 || std::abs(deg) > 89) {
                     throw UsageError("--imbalance takes at most 20 dB and 89 degrees either way");
                 }
                 args.faults.imbalance = {db, deg};
             },
         .usage = "--imbalance DB,DEG",
         .help = "a front end whose Q has DB dB more gain than I and leads its proper phase by DEG "
                 "degrees; real ones are off by a fraction of a dB and a few degrees (at most 20 dB "
                 "and 89 degrees either way)."},
        {.name = "--dc",
         .value = Value::kRequired,
         .take =
             [&args](Given value) {
                 const auto [dcI, dcQ] = ParsePair(std::string(*value), "--dc");
                 // 32767 is the largest 16-bit sample value, the unit these offsets are given in.
                 if (std::abs(dcI) > 32767 || std::abs(dcQ) > 32767) {
                     throw UsageError("--dc takes offsets of at most 32767 either way");
                 }
                 args.faults.dc = {dcI, dcQ};
             },
         .usage = "--dc I,Q",
         .help = "DC offsets added to the left (I) and right (Q) channels, in 16-bit sample "
                 "units; a sound card's are tens to hundreds."},
        {.name = "--mono",
         .take = [&args](Given) { args.faults.mono = true; },
         .help = "both channels carry the I signal, as a mono input makes them. These three "
                 "faults act on the whole band as it is written, in this order, to try the "
                 "receiver's input checks and corrections on."},
        {.name = "--help",
         .take = [](Given) { std::fputs(HelpText().c_str(), stdout); },
         .help = "show this text.",
         .answersAlone = true,
         .aliases = {"-h"}},
        {.name = "--version",
         .take = [](Given) { std::puts("vorlix-band " VORLIX_VERSION); },
         .help = "show the version.",
         .answersAlone = true},
    };
}

// The Args is never filled: the table is built only for its names and help texts, and its lambdas
// are not called.
std::string HelpText() {
    Args unused;
    using vorlix::options::Person;
    return kHelpBeforeOptions + vorlix::options::OptionsHelp(BandOptions(unused), 28, Person::kImperative) +
           kHelpAfterOptions;
}

// None when --help or --version was answered.
std::optional<Args> Parse(int argc, char** argv) {
    Args args;
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    const std::vector<vorlix::options::Option> table = BandOptions(args);
    // ScanArguments runs the take lambdas, which fill args as it goes and throw UsageError on bad
    // values; what is left over comes back as operands.
    const vorlix::options::Scan scan = vorlix::options::ScanArguments(table, words, "vorlix-band");
    // The --help or --version lambda has already printed its answer.
    if (scan.answered) return std::nullopt;
    // Exactly one operand: no OUTPUT, or OUTPUT with a stray second name, is refused here.
    if (scan.operands.size() != 1) throw UsageError("expects one OUTPUT file (see vorlix-band --help)");
    args.output = scan.operands[0];
    if (args.output.empty()) throw UsageError("OUTPUT is an empty file name");
    return args;
}

// `bandFrames`, when the band's length is known before its voices: the
// work a voice takes is bounded by the band's length, not the file's.
void AddStation(BandBuilder& band, const StationArg& s, const std::string& output,
                std::optional<long> bandFrames) {
    // rfind with position 0 only matches at the start, which makes this a prefix test for "tone=".
    if (s.source == "tone" || s.source.rfind("tone=", 0) == 0) {
        // substr(5) is the text after "tone=", so a bare "tone=" reaches ParseNumber as empty text
        // and is refused.
        const double tone = s.source == "tone" ? 1000.0 : ParseNumber(s.source.substr(5), "--station tone");
        if (tone <= 0 || tone > vorlix::band::kAudioHighHz)
            throw UsageError("--station tone must be above 0 and at most 2400 Hz");
        band.AddToneStation(s.hz, tone, s.db);
        return;
    }
    // Checked before the voice is opened, because the voice is read again while the band is being
    // written, and the band must not replace it.
    if (vorlix::fileio::SameFile(s.source, output))
        throw UsageError(output + ": is also a station's source; choose another OUTPUT");
    // Read a piece at a time, now for its length and level and again as
    // the band is written, so that a voice of any length takes little memory.
    // A few frames at a very high rate last less than a frame of the band.
    if (band.AddVoiceStation(s.hz, vorlix::band::OpenVoice(s.source), s.db, bandFrames) == 0) {
        throw vorlix::FileError(s.source, "is too short to last one frame at 48000 frames/s");
    }
}

// All stations, carriers and noise are set up before OUTPUT is opened, so a bad source or level
// throws before any file is touched.
int Run(int argc, char** argv) {
    const std::optional<Args> given = Parse(argc, argv);
    if (!given) return 0;
    const Args& args = *given;
    BandBuilder band;
    std::optional<long> asked;
    // Rounded the same way as in the --duration check, so asked is at least 1.
    if (args.seconds) asked = std::lround(*args.seconds * kRate);
    for (const StationArg& s : args.stations) AddStation(band, s, args.output, asked);
    for (const auto& [hz, db] : args.carriers) band.AddCarrier(hz, db);
    if (args.noiseDb) band.SetNoise(*args.noiseDb, args.seed);

    long frames = asked ? *asked : band.NaturalFrames();
    // With no --duration and nothing giving the band a length of its own, the band is 10 s long:
    // 480000 frames.
    if (frames == 0) frames = 10L * kRate;
    long clipped = 0;
    // The frame count is given to the writer up front; the band reaches the file only through out,
    // and it replaces OUTPUT at Commit.
    vorlix::fileio::ReplacementFile out(args.output);
    vorlix::fileio::WavWriter writer(out.fd(), frames, args.output);
    // The front end's faults act on the band as it is written.
    const vorlix::band::FaultyFrontEnd frontEnd(args.faults);
    // Kept outside the callback so its storage is reused from block to block.
    std::vector<int16_t> faulty;
    long faultClipped = 0;
    band.Render(
        frames, vorlix::band::kRenderBlockFrames,
        [&](std::span<const int16_t> iq) {
            // Without faults, the rendered block goes straight to the writer and is not copied.
            if (args.faults.Any()) {
                faulty.assign(iq.begin(), iq.end());
                faultClipped += frontEnd.Apply(faulty);
                // iq now views the altered copy; the block Render produced is left as it was.
                iq = faulty;
            }
            // The samples are interleaved I,Q pairs, so a span of 2n samples holds n frames.
            writer.Write(iq.data(), static_cast<int64_t>(iq.size() / 2));
        },
        &clipped);
    // Adds the samples clipped by the faults to those that Render counted.
    clipped += faultClipped;
    // Closed before Commit, so the file is complete when it replaces OUTPUT; a throw before this
    // point leaves an existing OUTPUT alone.
    writer.Close();
    out.Commit();
    // Only a warning: the band is already written and the exit status is still 0.
    if (clipped > 0) {
        std::fprintf(stderr, "vorlix-band: %s: %ld samples were clipped; lower the levels\n",
                     args.output.c_str(), clipped);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return vorlix::ReportFailures("vorlix-band", [&] { return Run(argc, argv); });
}
