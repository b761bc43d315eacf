// vorlix-ssb's file options, as a user meets them on the command line: a
// file that cannot be used is refused before anything opens, needing no
// display and no sound server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/wav_files.h"
#include "tools/run_program.h"
#include "ui/stderr_until_said.h"

namespace vorlix {
namespace {

TEST(FileOptionsCli, WhatCannotBeUsedIsRefusedByNameBeforeTheWindowOpens) {
    test::TempDir dir;
    test::WriteSound<int16_t>(dir / "mono.wav", std::vector<int16_t>(100), 1);
    test::WriteIq(dir / "band.wav", std::vector<int16_t>(2 * 4800, 3));
    // No one writes to it: opening it would wait for ever.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string p = dir.path().string() + "/";
    for (const Case& c : std::vector<Case>{
             {{"--input", p + "missing.wav"}, 1, p + "missing.wav: cannot read: No such file or directory"},
             {{"--input=" + p + "mono.wav"},
              1,
              p + "mono.wav: has 1 channel; I/Q needs 2 (left real, right imaginary)"},
             {{"--input", p + "fifo"},
              1,
              p + "fifo: is a FIFO, not a regular file; the receiver plays it from the beginning "
                  "again at its end, so it must be one"},
             {{"--record-iq", p + "no/dir/rec.wav"},
              1,
              p + "no/dir/rec.wav: cannot create: No such file or directory"},
             {{"--record-iq"}, 2, "--record-iq needs a value (see vorlix-ssb --help)"},
             {{"--record-iq="}, 2, "--record-iq needs a FILE"},
             {{"--input", p + "band.wav", "--input", p + "band.wav"},
              2,
              "--input is given more than once (see vorlix-ssb --help)"},
             {{"--input", p + "band.wav", "--record-iq", p + "band.wav"},
              2,
              "--record-iq " + p + "band.wav would replace the recording that --input plays"},
             {{"--input", p + "band.wav", "--record-audio",
               p + "../" + dir.path().filename().string() + "/band.wav"},
              2,
              "--record-audio " + p + "../" + dir.path().filename().string() +
                  "/band.wav would replace the recording that --input plays"},
             // Not made yet, by another spelling of the same name.
             {{"--record-iq", p + "rec.wav", "--record-audio", p + "./rec.wav"},
              2,
              "--record-audio " + p + "./rec.wav is the file --record-iq writes"},
             {{"--record-audio", p + "fifo"}, 1, p + "fifo: is a FIFO, not a regular file; it is left alone"},
             {{"--record-audio", p + "no/dir/heard.flac"},
              1,
              p + "no/dir/heard.flac: cannot create: No such file or directory"},
             {{"--record-audio="}, 2, "--record-audio needs a FILE"},
         }) {
        std::vector<std::string> argv{VORLIX_SSB_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No display: the refusal must come before Qt needs one. A program
        // that hangs is ended by the alarm.
        const test::ProgramResult result = test::RunProgram(argv, [] {
            unsetenv("DISPLAY");
            alarm(10);
        });
        EXPECT_EQ(result.exitCode, c.status) << c.message;
        EXPECT_EQ(result.err, "vorlix-ssb: " + c.message + "\n");
    }
    EXPECT_THAT(dir.List(), testing::ElementsAre("band.wav", "fifo", "mono.wav"));
}

// However the program ends before its window is up, no file of the
// recording is left: Qt finding no display ends it at once (abort), and a
// TERM while the message about the sound server waits for OK ends it too.
TEST(FileOptionsCli, AnEndBeforeTheWindowLeavesNoFileBehind) {
    test::TempDir dir;
    const std::string recording = dir / "x.wav";
    const test::ProgramResult noDisplay = test::RunProgram({VORLIX_SSB_EXE, "--record-iq", recording}, [] {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
    });
    EXPECT_NE(noDisplay.exitCode, 0) << noDisplay.err;
    EXPECT_THAT(dir.List(), testing::IsEmpty());

    std::ofstream(dir / "client.conf") << "autospawn = no\n";
    const test::UntilSaid term =
        test::StderrUntilSaid(VORLIX_SSB_EXE,
                              {{"QT_QPA_PLATFORM", "offscreen"},
                               {"PULSE_CLIENTCONFIG", dir / "client.conf"},
                               {"PULSE_SERVER", "unix:" + (dir / "nothing-here")}},
                              "pactl list short sources", 20, {"--record-iq", recording});
    ASSERT_TRUE(term.said) << term.err;
    EXPECT_TRUE(term.stillWaiting) << term.err;
    EXPECT_TRUE(term.endedByTerm) << "the TERM was swallowed";
    EXPECT_THAT(dir.List(), testing::ElementsAre("client.conf"));
}

}  // namespace
}  // namespace vorlix
