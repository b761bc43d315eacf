// vorlix-demod as a user runs it: a separate process, its exit status,
// what it says on stderr and what it leaves on disk.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "receiver/dsp.h"
#include "receiver/sideband.h"
#include "support/signals.h"
#include "support/wav_files.h"
#include "tools/device_node.h"
#include "tools/reference_demod.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::ReadBytes;
using test::RunProgram;

// Path of the program under test, fixed at compile time by the VORLIX_DEMOD_EXE macro.
const std::string kExe = VORLIX_DEMOD_EXE;
// Written to OUTPUT before each test; any case that must leave OUTPUT alone compares against this
// text.
const std::string kPrevious = "an earlier output, to be kept";

// Puts the program path first, so each argv can be written as just its arguments; args is taken by
// value, so the caller's vector is not changed.
std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), kExe);
    return args;
}

// Gives each test a fresh temporary directory with in.wav holding a tone and out.wav holding
// kPrevious; iq keeps the samples so that reference demodulations can be computed from them.
class DemodCliTest : public testing::Test {
protected:
    void SetUp() override {
        // A tone 600 Hz below the carrier at tuning position 900, heard there as 600 Hz.
        iq = test::ComplexTone(CarrierHz(900) - 600, 3000, 3000);
        test::WriteIq(In(), iq);
        // OUTPUT exists before each run, so every success replaces a file and every failure can
        // show it kept.
        test::WriteBytes(Out(), kPrevious);
    }
    std::string In() const { return dir / "in.wav"; }
    std::string Out() const { return dir / "out.wav"; }

    test::TempDir dir;
    std::vector<int16_t> iq;
};

TEST_F(DemodCliTest, HelpExplainsTheCommand) {
    const ProgramResult r = RunProgram(Command({"--help"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // rfind starting at 0 can only match at position 0, so this checks that the usage line begins
    // the help text.
    EXPECT_EQ(r.out.rfind("Usage: vorlix-demod [OPTIONS] INPUT OUTPUT\n", 0), 0u);
    for (const char* topic :
         {"left", "lower sideband", "2414 Hz", "--gain", "32768", "16-bit PCM WAV", "--spectrum"}) {
        EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
    }
}

// The gain slider's value becomes the window's gain; without --gain the
// gain is left unset, which the chain makes 1.
TEST_F(DemodCliTest, GainFollowsTheSliderRule) {
    struct Case {
        std::vector<std::string> option;
        std::optional<double> gain;
    };
    // Slider value to gain: no --gain gives none, 6 gives 1, 7 gives 2, 20 gives 10, 60 gives
    // 1000; both the "--gain N" and "--gain=N" spellings are covered.
    for (const Case& c : {Case{{}, std::nullopt}, Case{{"--gain", "6"}, 1.0}, Case{{"--gain", "7"}, 2.0},
                          Case{{"--gain=20"}, 10.0}, Case{{"--gain", "60"}, 1000.0}}) {
        SCOPED_TRACE(c.option.empty() ? "no --gain" : c.option.back());
        std::vector<std::string> args = c.option;
        args.insert(args.end(), {"--tune", "900", In(), Out()});
        const ProgramResult r = RunProgram(Command(args));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The whole output must equal the reference demodulation sample for sample, with the
        // expected gain passed in.
        EXPECT_EQ(test::ReadSound(Out()).samples, test::ReferenceDemod(iq, 900, c.gain));
    }
}

// --carrier takes the nearest position (ties go up) and says which one
// when it is not exactly the carrier asked for.
TEST_F(DemodCliTest, CarrierPicksTheNearestPosition) {
    struct Case {
        const char* hz;
        const char* tune;
        std::string note;
    };
    // Positions are 23.4375 Hz apart, with 846 at 0 Hz. So 0 is -846 × 23.4375 = -19828.125 Hz and
    // 1700 is 854 × 23.4375 = 20015.625 Hz. 1000 Hz is 42.67 steps, rounded to 43, giving position
    // 889 and carrier 1007.8125 Hz. 11.71875 is exactly half a step and goes up to 847, while 11.7
    // stays at 846. An exact carrier gives no note.
    for (const Case& c :
         {Case{"-19828.125", "0", ""}, Case{"0", "846", ""}, Case{"+20015.625", "1700", ""},
          Case{"1000", "889",
               "vorlix-demod: using tuning position 889, carrier 1007.8125 Hz (nearest to 1000 Hz)\n"},
          Case{"11.71875", "847",
               "vorlix-demod: using tuning position 847, carrier 23.4375 Hz (nearest to 11.71875 Hz)\n"},
          Case{"11.7", "846",
               "vorlix-demod: using tuning position 846, carrier 0 Hz (nearest to 11.7 Hz)\n"}}) {
        SCOPED_TRACE(c.hz);
        const ProgramResult byCarrier = RunProgram(Command({"--carrier", c.hz, In(), Out()}));
        ASSERT_EQ(byCarrier.exitCode, 0) << byCarrier.err;
        EXPECT_EQ(byCarrier.err, c.note);
        // Kept before the --tune run overwrites OUTPUT, so the two runs can be compared byte for
        // byte.
        const std::string out = ReadBytes(Out());
        const ProgramResult byTune = RunProgram(Command({"--tune", c.tune, In(), Out()}));
        ASSERT_EQ(byTune.exitCode, 0) << byTune.err;
        EXPECT_EQ(ReadBytes(Out()), out);
    }
}

// --usb hears the band above the carrier: the chain on the mirrored band,
// with the slider's position turned round so that it still rises with the
// frequency. --carrier then takes the mirrored range, nearest position as
// before.
TEST_F(DemodCliTest, UpperSidebandHearsAboveTheCarrier) {
    // A station 609.375 Hz above the carrier at position 900, and, as
    // strong, one 937.5 Hz below it, which the lower sideband would hear.
    // Both on whole bins of a block.
    iq = test::ComplexTone(CarrierHz(Sideband::kUpper, 900) + 609.375, 3000, 6000);
    const std::vector<int16_t> below = test::ComplexTone(CarrierHz(Sideband::kUpper, 900) - 937.5, 3000, 6000);
    // Adds the station below into the same recording; both tones have the same length.
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = static_cast<int16_t>(iq[i] + below[i]);
    test::WriteIq(In(), iq);

    const ProgramResult r = RunProgram(Command({"--usb", "--tune", "900", In(), Out()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int16_t> heard = test::ReadSound(Out()).samples;
    // The whole output must equal the reference run on the upper sideband at position 900.
    EXPECT_EQ(heard, test::ReferenceDemod(iq, 900, std::nullopt, Sideband::kUpper));
    // What it hears is the station above; the one below is gone.
    const std::vector<double> left = test::Channel(heard, 0);
    // Only the last 2048 samples of the left channel are measured.
    const std::vector<double> last(left.end() - 2048, left.end());
    EXPECT_GT(test::ToneAmplitude(last, 609.375), 1000);
    // The station below must come out at under 5 % of the amplitude of the one above.
    EXPECT_LT(test::ToneAmplitude(last, 937.5), 0.05 * test::ToneAmplitude(last, 609.375));

    struct Case {
        const char* hz;
        const char* tune;
        std::string note;
    };
    // Under --usb the 0 Hz carrier moves to position 854 and the range becomes -20015.625 to
    // 19828.125 Hz; 1000 Hz is still 43 steps up, so 854 + 43 = 897.
    for (const Case& c :
         {Case{"-20015.625", "0", ""}, Case{"0", "854", ""}, Case{"19828.125", "1700", ""},
          Case{"1000", "897",
               "vorlix-demod: using tuning position 897, carrier 1007.8125 Hz (nearest to 1000 Hz)\n"}}) {
        SCOPED_TRACE(c.hz);
        const ProgramResult byCarrier = RunProgram(Command({"--usb", "--carrier", c.hz, In(), Out()}));
        ASSERT_EQ(byCarrier.exitCode, 0) << byCarrier.err;
        EXPECT_EQ(byCarrier.err, c.note);
        // Checked against the upper-sideband reference at the expected position, not only against
        // another run of the program.
        EXPECT_EQ(
            test::ReadSound(Out()).samples,
            test::ReferenceDemod(iq, static_cast<int16_t>(std::stoi(c.tune)), std::nullopt, Sideband::kUpper));
    }
}

// --lo L --frequency F is --carrier F - L: the same output to the byte and
// the same notice, on either sideband.
TEST_F(DemodCliTest, DialFrequencyIsTheCarrierFromTheLo) {
    struct Case {
        std::vector<std::string> dial;
        std::vector<std::string> carrier;
    };
    for (const Case& c : {
             // The carrier is F - L: 7053000 - 7047000 = 6000, and 14190171.875 - 14200000 =
             // -9828.125 in the USB row. A frequency equal to the LO, even a fractional one, gives
             // carrier 0.
             Case{{"--lo", "7047000", "--frequency", "7053000"}, {"--carrier", "6000"}},
             Case{{"--frequency=7053000", "--lo=7047000", "--gain", "30"},
                  {"--carrier", "6000", "--gain", "30"}},
             Case{{"--lo", "14200000", "--frequency", "14190171.875", "--usb"},
                  {"--usb", "--carrier", "-9828.125"}},
             Case{{"--lo", "144300000.5", "--frequency", "144300000.5"}, {"--carrier", "0"}},
             Case{{"--lo", "0", "--frequency", "-19828.125"}, {"--carrier", "-19828.125"}},
         }) {
        // Labels a failing row by its dial arguments.
        SCOPED_TRACE(testing::PrintToString(c.dial));
        std::vector<std::string> dial = c.dial;
        dial.insert(dial.end(), {In(), Out()});
        const ProgramResult byDial = RunProgram(Command(dial));
        ASSERT_EQ(byDial.exitCode, 0) << byDial.err;
        const std::string out = ReadBytes(Out());
        std::vector<std::string> carrier = c.carrier;
        carrier.insert(carrier.end(), {In(), Out()});
        const ProgramResult byCarrier = RunProgram(Command(carrier));
        ASSERT_EQ(byCarrier.exitCode, 0) << byCarrier.err;
        // Stderr must match as well, so any note about the nearest position reads the same for
        // both spellings.
        EXPECT_EQ(byDial.err, byCarrier.err);
        EXPECT_EQ(ReadBytes(Out()), out);
    }
}

TEST_F(DemodCliTest, VersionOfBothTools) {
    for (const auto& [exe, name] :
         {std::pair{kExe, "vorlix-demod"}, std::pair{std::string(VORLIX_BAND_EXE), "vorlix-band"}}) {
        const ProgramResult r = RunProgram({exe, "--version"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The adjacent literals join a space and VORLIX_VERSION, so stdout must be the name, a
        // space, the version and a newline.
        EXPECT_EQ(r.out, std::string(name) + " " VORLIX_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

// A symlink named as OUTPUT is replaced by the new file; what it pointed
// to is left alone.
TEST_F(DemodCliTest, SymlinkOutputIsReplacedNotFollowed) {
    // link.wav points at out.wav, which holds kPrevious.
    fs::create_symlink(Out(), dir / "link.wav");
    const ProgramResult r = RunProgram(Command({In(), dir / "link.wav"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A regular file now stands where the link was.
    EXPECT_FALSE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(test::ReadSound(dir / "link.wav").samples, test::ReferenceDemod(iq, 0));
    // The link's old target keeps its earlier contents.
    EXPECT_EQ(ReadBytes(Out()), kPrevious);
}

// A front end with faults: an offset on I, Q off balance. Said once each on
// stderr, and the job is done; with the options, the window's corrections,
// block for block as the reference runs the stage.
TEST_F(DemodCliTest, TheInputIsCheckedAndCorrectedAsInTheWindow) {
    // 5 × 48000 + 123 frames: five seconds at 48000 frames per second, plus a partial remainder.
    std::vector<int16_t> faulty = test::ComplexTone(CarrierHz(900) - 600, 8000, 5 * 48000 + 123);
    for (size_t i = 0; i < faulty.size(); i += 2) {
        faulty[i + 1] = static_cast<int16_t>(std::lround(1.1 * faulty[i + 1] + 0.05 * faulty[i]));
        faulty[i] = static_cast<int16_t>(faulty[i] + 600);
    }
    test::WriteIq(In(), faulty);

    const ProgramResult plain = RunProgram(Command({"--tune", "900", In(), Out()}));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Exactly two lines on stderr, one per fault, however long the input.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 2) << plain.err;
    for (const char* said :
         {"vorlix-demod: The input has a DC offset of 1.",
          "% of full scale on the left (I) and less than 0.1 % on the right (Q)", "--dc-block removes it.\n",
          "vorlix-demod: I and Q of the input differ by about 0.8 dB and 2.6 degrees",
          "only 25 dB below it. The option --iq-balance corrects it.\n"}) {
        EXPECT_NE(plain.err.find(said), std::string::npos) << said << "\n" << plain.err;
    }
    // Without options the faults are reported but not corrected: the output equals the reference
    // run with no front-end options.
    EXPECT_EQ(test::ReadSound(Out()).samples, test::ReferenceDemod(faulty, 900));

    // The reference settings that stand for --dc-block and --iq-balance given with no value.
    FrontEndOptions options;
    options.dcBlock = true;
    options.iqBalance = IqBalanceMode::kFollow;
    const ProgramResult corrected =
        RunProgram(Command({"--tune", "900", "--dc-block", "--iq-balance", In(), Out()}));
    ASSERT_EQ(corrected.exitCode, 0) << corrected.err;
    EXPECT_EQ(corrected.err, "");
    const std::vector<int16_t> heard = test::ReadSound(Out()).samples;
    EXPECT_EQ(heard, test::ReferenceDemod(faulty, 900, std::nullopt, Sideband::kLower, options));
    // The corrections do change the audio.
    EXPECT_NE(heard, test::ReferenceDemod(faulty, 900));
}

// Progress is for people watching a terminal, not for logs.
TEST_F(DemodCliTest, LongInputSaysNothingWhenStderrIsNotATerminal) {
    // 61 seconds of input at 48000 frames per second.
    test::WriteIq(In(), test::ComplexTone(CarrierHz(900) - 600, 3000, 61 * 48000));
    const ProgramResult r = RunProgram(Command({In(), Out()}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Every frame still reaches OUTPUT although nothing was printed.
    EXPECT_EQ(test::ReadSound(Out()).info.frames, 61 * 48000);
}

// Every failure: its exit status, one line naming the file and the reason,
// the existing OUTPUT untouched and no temporary file left behind.
TEST_F(DemodCliTest, FailuresSayWhyAndLeaveFilesAsTheyWere) {
    // The directory as a string, to build the exact file names the messages must contain.
    const std::string d = dir.path().string();
    // One channel, for the channel-count error.
    test::WriteSound<int16_t>(dir / "mono.wav", std::vector<int16_t>(100, 0), 1);
    // Two channels at 44100 frames per second, for the rate error.
    test::WriteSound<int16_t>(dir / "r44.wav", std::vector<int16_t>(200, 0), 2, 44100);
    test::WriteBytes(dir / "notes.txt", "not a sound file\n");
    fs::create_symlink(In(), dir / "in-link.wav");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "locked");
    test::WriteBytes(dir / "locked/out.wav", kPrevious);
    // Read and search but no write for anyone, so out.wav inside cannot be replaced by an ordinary
    // user.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // A FIFO that OUTPUT and --spectrum are pointed at; after the loop it must still be a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A symlink to a character device, which must be refused and left in place.
    fs::create_symlink("/dev/null", dir / "null-link.wav");
    // Room for the header and a little audio, then "File too large" rather
    // than death by SIGXFSZ, whose action a shell leaves as it is.
    const auto smallFileLimit = [] {
        // Resets SIGXFSZ to its default action in the child, so the expected "File too large"
        // message depends only on how the program itself handles the limit, not on what it
        // inherited.
        std::signal(SIGXFSZ, SIG_DFL);
        // Soft and hard file-size limits of 4096 bytes.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    // Root writes into any directory: a locked one needs root without that
    // power (it still reaches the program wherever the build is), or else an
    // ordinary user.
    const auto asOrdinaryUser = [] {
        // Only root needs to lose anything; any other user already lacks write permission on
        // locked.
        if (geteuid() != 0) return;
        // Drops CAP_DAC_OVERRIDE from the bounding set; if that succeeds the child stays root but
        // without that capability.
        if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0) return;
        // Otherwise it becomes user and group 65534 with no supplementary groups; if any step
        // fails, the child exits with 126 before the program runs.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    };
    // Adds read and search for group and others on the temporary directory, so a child running as
    // another user can still reach in.wav.
    fs::permissions(
        dir.path(),
        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
        fs::perm_options::add);

    const std::string seeHelp = " (see vorlix-demod --help)\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
        // For the cases where OUTPUT is the input itself, this is In(), which must stay unchanged.
        std::string keptOutput;  // an OUTPUT that exists before and must not change
        // Run in the child before the program starts; empty in most cases.
        std::function<void()> inChild;
    };
    const std::string out = Out();
    // Each case: arguments, expected status, message without the "vorlix-demod: " prefix, the file
    // that must keep its bytes, and an optional child setup. Status 2 covers bad or conflicting
    // options, wrong counts, empty names and an output that is the input or the other output.
    // Status 1 covers files that cannot be read, are not regular or cannot be created or written.
    const std::vector<Case> cases = {
        {{d + "/missing.wav", out}, 1, d + "/missing.wav: cannot read: No such file or directory", out, {}},
        {{d + "/notes.txt", out},
         1,
         d + "/notes.txt: not a sound file libsndfile can read (Format not recognised)",
         out,
         {}},
        {{d + "/sub", out}, 1, d + "/sub: cannot read: Is a directory", out, {}},
        {{d + "/mono.wav", out},
         1,
         d + "/mono.wav: has 1 channel; I/Q needs 2 (left real, right imaginary)",
         out,
         {}},
        {{d + "/r44.wav", out},
         1,
         d + "/r44.wav: has 44100 frames per second; the receiver needs 48000",
         out,
         {}},
        {{"--tune", "1701", In(), out}, 2, "--tune takes a whole number from 0 to 1700, not '1701'", out, {}},
        {{"--tune", "-1", In(), out}, 2, "--tune takes a whole number from 0 to 1700, not '-1'", out, {}},
        {{"--tune=12.5", In(), out}, 2, "--tune takes a whole number from 0 to 1700, not '12.5'", out, {}},
        {{"--gain", "61", In(), out}, 2, "--gain takes a whole number from 0 to 60, not '61'", out, {}},
        {{"--carrier", "20015.7", In(), out},
         2,
         "--carrier takes a frequency in Hz from -19828.125 to 20015.625, not '20015.7'",
         out,
         {}},
        {{"--carrier", "-19828.2", In(), out},
         2,
         "--carrier takes a frequency in Hz from -19828.125 to 20015.625, not '-19828.2'",
         out,
         {}},
        {{"--carrier", "nan", In(), out},
         2,
         "--carrier takes a frequency in Hz from -19828.125 to 20015.625, not 'nan'",
         out,
         {}},
        {{"--tune", "3", "--carrier", "0", In(), out}, 2, "give either --tune or --carrier, not both", out, {}},
        {{"--frequency", "7000000", "--lo", "7000000", "--tune", "3", In(), out},
         2,
         "give either --frequency or --tune, not both",
         out,
         {}},
        {{"--usb", "--carrier", "19900", In(), out},
         2,
         "--carrier takes a frequency in Hz from -20015.625 to 19828.125 with --usb, not '19900'",
         out,
         {}},
        {{"--usb=yes", In(), out}, 2, "--usb takes no value (see vorlix-demod --help)", out, {}},
        {{"--frequency", "7053000", In(), out},
         2,
         "--frequency needs --lo, the frequency the front end turns into 0 Hz",
         out,
         {}},
        {{"--lo", "7047000", "--carrier", "0", In(), out},
         2,
         "--lo needs --frequency, the station's frequency to tune to",
         out,
         {}},
        {{"--lo", "-5", "--frequency", "0", In(), out},
         2,
         "--lo takes the front end's frequency in Hz, from 0 to 1000000000000, not '-5'",
         out,
         {}},
        {{"--lo", "7047000", "--frequency", "7067100", In(), out},
         2,
         "--frequency takes a frequency in Hz from 7027171.875 to 7067015.625 (--lo 7047000), not '7067100'",
         out,
         {}},
        {{"--lo", "7047000", "--frequency", "7026900", "--usb", In(), out},
         2,
         "--frequency takes a frequency in Hz from 7026984.375 to 7066828.125 (--lo 7047000 with --usb), not "
         "'7026900'",
         out,
         {}},
        {{"--gain", "1", "--gain", "2", In(), out},
         2,
         "--gain is given more than once (see vorlix-demod --help)",
         out,
         {}},
        {{"--tune", In(), out}, 2, "--tune takes a whole number from 0 to 1700, not '" + In() + "'", out, {}},
        {{"--gain"}, 2, "--gain needs a value (see vorlix-demod --help)", out, {}},
        {{"--volume", "3", In(), out}, 2, "unknown option '--volume' (see vorlix-demod --help)", out, {}},
        {{"--iq-balance=1", In(), out},
         2,
         "--iq-balance=DB,DEG takes two numbers, the gain error in dB and the phase error in degrees, "
         "such as 0.5,-2; not '1' (see vorlix-demod --help)",
         out,
         {}},
        {{"--iq-balance=0.5,46", In(), out},
         2,
         "--iq-balance=DB,DEG corrects at most 10 dB and 45 degrees either way, not '0.5,46' (see "
         "vorlix-demod --help)",
         out,
         {}},
        {{"--iq-balance", "--iq-balance=1,2", In(), out},
         2,
         "--iq-balance is given more than once (see vorlix-demod --help)",
         out,
         {}},
        {{"--dc-block=yes", In(), out}, 2, "--dc-block takes no value (see vorlix-demod --help)", out, {}},
        {{}, 2, "expected INPUT and OUTPUT, got 0 file names (see vorlix-demod --help)", out, {}},
        {{In()}, 2, "expected INPUT and OUTPUT, got 1 file name (see vorlix-demod --help)", out, {}},
        {{In(), out, out}, 2, "expected INPUT and OUTPUT, got 3 file names (see vorlix-demod --help)", out, {}},
        {{In(), In()}, 2, In() + ": is the input file " + In() + "; choose another OUTPUT", In(), {}},
        {{In(), d + "/./in.wav"},
         2,
         d + "/./in.wav: is the input file " + In() + "; choose another OUTPUT",
         In(),
         {}},
        {{In(), d + "/in-link.wav"},
         2,
         d + "/in-link.wav: is the input file " + In() + "; choose another OUTPUT",
         In(),
         {}},
        {{In(), d + "/sub"}, 1, d + "/sub: is a directory", out, {}},
        {{In(), d + "/fifo"}, 1, d + "/fifo: is a FIFO, not a regular file; it is left alone", out, {}},
        {{In(), d + "/null-link.wav"},
         1,
         d + "/null-link.wav: is a character device, not a regular file; it is left alone",
         out,
         {}},
        {{"--spectrum", d + "/fifo", In(), d + "/new.wav"},
         1,
         d + "/fifo: is a FIFO, not a regular file; it is left alone",
         out,
         {}},
        {{"--spectrum", d + "/./out.wav", In(), out},
         2,
         d + "/./out.wav: is the same file as " + out + "; give each output its own name",
         out,
         {}},
        {{"--spectrum", d + "/sub/../new.wav", In(), d + "/new.wav"},
         2,
         d + "/sub/../new.wav: is the same file as " + d + "/new.wav; give each output its own name",
         out,
         {}},
        {{In(), ""}, 2, "OUTPUT is an empty file name", out, {}},
        {{"", out}, 2, "INPUT is an empty file name", out, {}},
        {{"--carrier", "+-5", In(), out},
         2,
         "--carrier takes a frequency in Hz from -19828.125 to 20015.625, not '+-5'",
         out,
         {}},
        {{In(), d + "/nowhere/out.wav"},
         1,
         d + "/nowhere/out.wav: cannot create: No such file or directory",
         out,
         {}},
        {{In(), d + "/locked/out.wav"},
         1,
         d + "/locked/out.wav: cannot create: Permission denied",
         d + "/locked/out.wav",
         asOrdinaryUser},
        {{In(), out}, 1, out + ": cannot write: File too large", out, smallFileLimit},
    };
    std::vector<Case> all = cases;
    // May be empty, and then the device case is left out.
    const std::string device = test::DeviceNodeIn(d);
    if (!device.empty()) {
        all.push_back({{In(), device},
                       1,
                       device + ": is a character device, not a regular file; it is left alone",
                       out,
                       {}});
    }
    // The input bytes, kept bytes and directory listing are taken just before each run, so each
    // case is compared with the state the previous one left.
    for (const Case& c : all) {
        SCOPED_TRACE(testing::Message() << "vorlix-demod " << testing::PrintToString(c.args));
        const std::string input = ReadBytes(In());
        const std::string kept = ReadBytes(c.keptOutput);
        const std::vector<std::string> before = dir.List();

        // The setup runs in the child only, so the file-size limit and the change of identity do
        // not reach the test process.
        const ProgramResult r = RunProgram(Command(c.args), c.inChild);

        EXPECT_EQ(r.exitCode, c.exitCode);
        // Exactly one line on stderr, starting with the program's name.
        EXPECT_EQ(r.err, "vorlix-demod: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
        // A failed run must never change the existing file.
        EXPECT_EQ(ReadBytes(c.keptOutput), kept);
        EXPECT_EQ(ReadBytes(In()), input);
        // The same listing as before: no temporary file left and nothing new created.
        EXPECT_EQ(dir.List(), before);
        // locked must still hold only out.wav after every case.
        EXPECT_EQ(test::TempDir::ListOf(dir / "locked"), std::vector<std::string>{"out.wav"});
    }
    // The special files were refused, not replaced.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "null-link.wav"));
    // Checked only when a device was found.
    EXPECT_TRUE(device.empty() || fs::is_character_file(device));
}

// Interrupted while it waits for more input from a pipe, it removes both
// its temporary files, the audio's and the picture's, and ends by the
// signal, leaving OUTPUT as it was. A signal it was started to ignore
// (nohup) stays ignored: the run ends at the end of the input.
TEST_F(DemodCliTest, InterruptRemovesTheTemporaryFiles) {
    test::WriteIq(dir / "long.wav", std::vector<int16_t>(2 * 48000 * 10, 100));
    // 44 + 4 × 8192 bytes: taken as the header plus 8192 frames of two 16-bit samples, after which
    // the program is left waiting for more.
    const std::string start = ReadBytes(dir / "long.wav").substr(0, 44 + 4 * 8192);
    struct Case {
        int sig;
        bool ignored;
    };
    // SIGHUP is tried twice, once with its default action and once ignored, as nohup leaves it.
    for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.ignored ? ", ignored" : ""));
        // A new FIFO each round, since the round before removed it.
        ASSERT_EQ(mkfifo((dir / "live.wav").c_str(), 0600), 0);
        const std::vector<std::string> before = dir.List();
        // Runs in the child before the program starts, so the program inherits this action.
        const auto ignoreIt = [&] { std::signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL); };
        test::Program demod(Command({"--spectrum", dir / "live.png", dir / "live.wav", Out()}), ignoreIt);

        ProgramResult r;
        {
            // Opening waits for the program to open its end.
            std::ofstream feed(dir / "live.wav", std::ios::binary);
            // Flushed so the program receives these bytes while the writing end stays open.
            feed << start << std::flush;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Polls for up to 20 seconds until two new entries appear: the temporary audio and
            // picture files.
            while (dir.List().size() < before.size() + 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_EQ(dir.List().size(), before.size() + 2) << "no temporary files appeared";
            // Sent while the writing end is still open, so the program is blocked waiting for more
            // input.
            kill(demod.pid(), c.sig);
            // Waited for before the stream closes, so the program never sees the end of the input
            // first.
            if (!c.ignored) r = demod.Wait();
        }
        // The ignored signal did nothing; closing the stream ended the input, so the program
        // finishes normally.
        if (c.ignored) {
            r = demod.Wait();
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // 8192 frames, everything that was fed.
            EXPECT_EQ(test::ReadSound(Out()).info.frames, 8192);
            // Removes the finished picture and restores OUTPUT, so the checks below and the next
            // round start as they do after an interrupted run.
            fs::remove(dir / "live.png");
            test::WriteBytes(Out(), kPrevious);
        } else {
            // The program must end by the very signal it was sent, not with an exit status.
            EXPECT_EQ(r.signal, c.sig) << r.err;
        }
        // No temporary file is left behind.
        EXPECT_EQ(dir.List(), before);
        EXPECT_EQ(ReadBytes(Out()), kPrevious);
        // Removed so that the next round's mkfifo can create it again.
        fs::remove(dir / "live.wav");
    }
}

}  // namespace
}  // namespace vorlix
