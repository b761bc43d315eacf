// vorlix-ssb as a user starts it from a terminal: its own options answered
// without a display, and the reason it gives when no sound server answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "stderr_until_said.h"
#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

// Each test runs the program named by the VORLIX_SSB_EXE macro as a separate process.
const std::string kExe = VORLIX_SSB_EXE;

// No display of any kind: a program that made a window would fail.
void WithoutDisplay() {
    // QT_QPA_PLATFORM is cleared along with both display variables, so nothing inherited from the
    // environment picks a platform for Qt.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
}

// Each run must exit 0 with an empty stderr, so any warning printed on the way counts as a
// failure.
TEST(VorlixSsbCli, HelpAndVersionNeedNoDisplayNorSound) {
    const test::ProgramResult help = test::RunProgram({kExe, "--help"}, WithoutDisplay);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.err, "");
    // rfind from position 0 only matches at the very start, so the usage line must be the first
    // line of the output.
    EXPECT_EQ(help.out.rfind("Usage: vorlix-ssb [OPTIONS] [Qt options]\n", 0), 0u) << help.out;
    // Each topic need only appear somewhere in the help text; neither order nor surrounding
    // wording is checked.
    for (const char* topic : {"--swap-iq",
                              "mirrored",
                              "PULSE_SOURCE",
                              "PULSE_SINK",
                              "VORLIX_LOOP_TIME",
                              "Exit status:",
                              "Return",
                              "--usb",
                              "10 MHz",
                              "--lo HZ",
                              "--rig MODEL",
                              "rigctld",
                              "--list-devices",
                              "--source NAME",
                              "right or middle click",
                              "Ctrl",
                              "--dc-block",
                              "--iq-balance=DB,DEG",
                              "mono",
                              "--input FILE",
                              "--record-iq FILE",
                              "--record-audio FILE",
                              "a file named by --input, --record-iq or --record-audio cannot be"}) {
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    }
    const test::ProgramResult version = test::RunProgram({kExe, "--version"}, WithoutDisplay);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // VORLIX_VERSION joins the program name by literal concatenation, so the output must be
    // exactly that one line.
    EXPECT_EQ(version.out, "vorlix-ssb " VORLIX_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// This run keeps the inherited display variables and passes -platform offscreen. Exit code 2 marks
// a command-line error, and only the presence of the message is checked, not the whole stderr.
TEST(VorlixSsbCli, AnUnknownOptionIsACommandLineError) {
    const test::ProgramResult r = test::RunProgram({kExe, "--swap-qi", "-platform", "offscreen"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("vorlix-ssb: unknown option '--swap-qi' (see vorlix-ssb --help)"), std::string::npos)
        << r.err;
}

// Without a display, a mistyped option is a command-line error, not Qt's
// abort for want of one; Qt's own options are still left to Qt.
TEST(VorlixSsbCli, AMistypedOptionNeedsNoDisplayToBeRefused) {
    test::TempDir dir;
    const std::string said = " (see vorlix-ssb --help)\n";
    // Each case pairs extra arguments with the text expected between the "vorlix-ssb: " prefix and
    // the help pointer. Qt options such as -platform and -style=fusion are mixed in so the
    // program's own mistakes are still reported.
    for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--recod-iq", dir / "x.wav"}, "unknown option '--recod-iq'"},
             {{"-platform", "offscreen", "--swap-qi"}, "unknown option '--swap-qi'"},
             {{"-style=fusion", "band.wav"}, "unknown argument 'band.wav'"},
             {{"--input"}, "--input needs a value"},
         }) {
        std::vector<std::string> argv{kExe};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::ProgramResult r = test::RunProgram(argv, WithoutDisplay);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.err;
        // The whole stderr is compared, so nothing else may be printed before or after the
        // message.
        EXPECT_EQ(r.err, "vorlix-ssb: " + err + said);
    }
    // The misspelled --recod-iq was given a file in dir; the directory staying empty shows the
    // refusal wrote nothing.
    EXPECT_TRUE(dir.List().empty());
    // Qt's options, with one dash or two, reach Qt: here it starts on its
    // offscreen platform and refuses the sound server, which needs none.
    std::ofstream(dir / "client.conf") << "autospawn = no\n";
    // The display variables are set empty here. With autospawn off in client.conf and PULSE_SERVER
    // naming a socket that does not exist, the sound-server hint reaching stderr shows the
    // arguments got past option checking.
    const test::UntilSaid r = test::StderrUntilSaid(kExe,
                                                    {{"DISPLAY", ""},
                                                     {"WAYLAND_DISPLAY", ""},
                                                     {"QT_QPA_PLATFORM", ""},
                                                     {"PULSE_CLIENTCONFIG", dir / "client.conf"},
                                                     {"PULSE_SERVER", "unix:" + (dir / "none")}},
                                                    "pactl list short sources", 20,
                                                    {"--platform", "offscreen", "-reverse", "--swap-iq"});
    // Only the message is checked; whether the program was still waiting, or ended on SIGTERM, is
    // left unchecked here.
    EXPECT_TRUE(r.said) << r.err;
}

// Radio, front-end and device options are checked with no display; each case must exit 2 and print
// exactly its message and a newline.
TEST(VorlixSsbCli, RadioAndDeviceOptionsThatCannotBeUsedAreRefusedBeforeAWindow) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Model 0, a word and 999999 are each refused as unknown models, and 7.1M is refused because
    // --lo takes plain Hz. --lo with --rig conflicts, --rig-port needs --rig, and repeated
    // options, an empty --sink and a missing value are each refused.
    const Case cases[] = {
        {{"--rig", "0"},
         "--rig takes a radio model hamlib knows, such as 2 for a rigctld, not '0' (rigctl --list lists them)"},
        {{"--rig=two"},
         "--rig takes a radio model hamlib knows, such as 2 for a rigctld, not 'two' (rigctl --list lists "
         "them)"},
        {{"--rig", "999999"},
         "--rig takes a radio model hamlib knows, such as 2 for a rigctld, not '999999' (rigctl --list lists "
         "them)"},
        {{"--lo", "7.1M"}, "--lo takes the front end's frequency in Hz, from 0 to 1000000000000, not '7.1M'"},
        {{"--lo", "7047000", "--rig", "2"},
         "give either --lo or --rig, not both: with --rig the radio gives the frequency"},
        {{"--rig-port", "localhost:4532"}, "--rig-port needs --rig, the radio's model"},
        {{"--usb", "--usb"}, "--usb is given more than once (see vorlix-ssb --help)"},
        {{"--source", "a", "--source=b"}, "--source is given more than once (see vorlix-ssb --help)"},
        {{"--sink="}, "--sink needs a device name (see --list-devices)"},
        {{"--lo"}, "--lo needs a value (see vorlix-ssb --help)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kExe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::ProgramResult r = test::RunProgram(argv, WithoutDisplay);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args);
        // The help pointer is compared only where a case's own text carries it, since stderr must
        // match exactly.
        EXPECT_EQ(r.err, "vorlix-ssb: " + c.err + "\n");
    }
}

// A port no rigctld can be at is told as the radio that cannot be followed,
// before a display is needed or a sound device opened.
TEST(VorlixSsbCli, ARadioPortThatCannotBeUsedIsRefusedBeforeAWindow) {
    // A port name, the bracketed IPv6 form with port 0, and a port above 65535 are each refused.
    for (const std::string port : {"localhost:rigctld", "[::1]:0", "localhost:99999"}) {
        const test::ProgramResult r =
            test::RunProgram({kExe, "--rig", "2", "--rig-port", port}, WithoutDisplay);
        // Exit code 1 here, not the command-line error code 2 used for unknown or malformed
        // options.
        EXPECT_EQ(r.exitCode, 1) << port;
        EXPECT_EQ(r.err, "vorlix-ssb: the radio cannot be followed: the port " + port +
                             " is no host:port of a rigctld, such as localhost:4532\n");
    }
}

// With autospawn = no the PulseAudio client starts no server of its own, and PULSE_SERVER names a
// socket in an empty directory, so the connection is refused.
TEST(VorlixSsbCli, ListingDevicesWithoutASoundServerSaysWhy) {
    test::TempDir dir;
    std::ofstream(dir / "client.conf") << "autospawn = no\n";
    const std::string server = "unix:" + (dir / "nothing-here");
    const test::ProgramResult r = test::RunProgram({kExe, "--list-devices"}, [&] {
        WithoutDisplay();
        setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
        setenv("PULSE_SERVER", server.c_str(), 1);
    });
    // Nothing may reach stdout; stderr names the server, the variable it came from, and the
    // reason.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorlix-ssb: sound server: cannot connect to " + server +
                         " (PULSE_SERVER): Connection refused; no PipeWire or PulseAudio server "
                         "seems to be running\n");
}

// The corrections are refused as vorlix-demod refuses them, before any window.
TEST(VorlixSsbCli, AWrongCorrectionIsACommandLineError) {
    // Each bad correction must exit 2 with stderr starting with its message and containing the
    // help pointer somewhere after it.
    for (const auto& [args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--iq-balance=2"}, "--iq-balance=DB,DEG takes two numbers"},
             {{"--iq-balance=0,50"}, "--iq-balance=DB,DEG corrects at most 10 dB and 45 degrees"},
             {{"--dc-block", "--dc-block"}, "--dc-block is given more than once"}}) {
        std::vector<std::string> command{kExe};
        command.insert(command.end(), args.begin(), args.end());
        const test::ProgramResult r = test::RunProgram(command, WithoutDisplay);
        EXPECT_EQ(r.exitCode, 2);
        // rfind from position 0 is a prefix test, so the message must come first on stderr.
        EXPECT_EQ(r.err.rfind("vorlix-ssb: " + said, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("(see vorlix-ssb --help)\n"), std::string::npos) << r.err;
    }
}

// Started where no sound server can be reached, the program shows its box
// (which waits for OK) and has already said why on stderr.
TEST(VorlixSsbCli, WithoutASoundServerStderrSaysWhy) {
    // The same unreachable server as the device listing, but with the offscreen platform set, so
    // the program gets as far as its message box.
    test::TempDir dir;
    std::ofstream(dir / "client.conf") << "autospawn = no\n";
    const std::string server = "unix:" + (dir / "nothing-here");
    const test::UntilSaid r = test::StderrUntilSaid(kExe,
                                                    {{"QT_QPA_PLATFORM", "offscreen"},
                                                     {"PULSE_CLIENTCONFIG", dir / "client.conf"},
                                                     {"PULSE_SERVER", server}},
                                                    "pactl list short sources");
    // The DirectSound message and the sound-server reason must appear as two consecutive lines.
    EXPECT_NE(r.err.find("vorlix-ssb: Unable to start DirectSound. Check proper sound card installation\n"
                         "sound server: cannot connect to " +
                         server +
                         " (PULSE_SERVER): "
                         "Connection refused; no PipeWire or PulseAudio server seems to be running\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.said) << r.err;
    // stillWaiting shows the program had not ended by itself: its box waited for an OK until
    // StderrUntilSaid ended it.
    EXPECT_TRUE(r.stillWaiting) << r.err;
}

}  // namespace
}  // namespace vorlix
