// vorlix-ssb's file options, as a user meets them on the command line: a
// file that cannot be used is refused before anything opens, needing no
// display and no sound server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

TEST(FileOptionsCli, WhatCannotBeUsedIsRefusedByNameBeforeTheWindowOpens) {
    test::TempDir dir;
    test::WriteSound<int16_t>(dir / "mono.wav", std::vector<int16_t>(100), 1);
    test::WriteIq(dir / "band.wav", std::vector<int16_t>(2 * 4800, 3));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string p = dir.path().string() + "/";
    for (const Case& c : std::vector<Case>{
             {{"--input", p + "missing.wav"}, 1, p + "missing.wav: cannot read: No such file or directory"},
             {{"--input=" + p + "mono.wav"}, 1,
              p + "mono.wav: has 1 channel; I/Q needs 2 (left real, right imaginary)"},
             {{"--record-iq", p + "no/dir/rec.wav"}, 1,
              p + "no/dir/rec.wav: cannot create: No such file or directory"},
             {{"--record-iq"}, 2, "--record-iq needs a FILE"},
             {{"--input", p + "band.wav", "--input", p + "band.wav"}, 2, "--input is given twice"},
             {{"--input", p + "band.wav", "--record-iq", p + "band.wav"}, 2,
              "--record-iq " + p + "band.wav would replace the recording that --input plays"},
         }) {
        std::vector<std::string> argv{VORLIX_SSB_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No display: the refusal must come before Qt needs one.
        const test::ProgramResult result = test::RunProgram(argv, [] { unsetenv("DISPLAY"); });
        EXPECT_EQ(result.exitCode, c.status) << c.message;
        EXPECT_EQ(result.err, "vorlix-ssb: " + c.message + "\n");
    }
    EXPECT_THAT(dir.List(), testing::ElementsAre("band.wav", "mono.wav"));
}

}  // namespace
}  // namespace vorlix
