#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "private_sound_server.h"
#include "sound_analysis.h"
#include "receiver/dsp.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using test::Contents;
using test::RunToEnd;

class EndToEnd : public testing::TestWithParam<test::ServerKind> {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForHeadlessRun(GetParam());
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<test::PrivateSoundServer>(GetParam());
        ASSERT_TRUE(server_->Start()) << server_->Log();
        dir_ = server_->Folder().string();
        // A station sending a 1 kHz tone at -12 dB of full scale, beside a
        // beacon and a little noise.
        ASSERT_TRUE(test::WriteStationBand(dir_, kPosition, "tone=1000@-12", "-70"))
            << Contents(dir_ + "/band.log");
    }

    // Runs `receiver` as the user would, tuned by kPosition presses of the
    // arrow key, and checks that it played the station's tone and closed
    // cleanly.
    void ReceiveWith(const std::string& receiver) {
        setenv("SPEAKER_MONITOR", "speaker.monitor", 1);
        const int status = RunToEnd({VORLIX_RECEIVE_HEADLESS, receiver, dir_ + "/band.wav",
                                     std::to_string(kPosition), "3", dir_ + "/out"},
                                    dir_ + "/run.log", 120);
        ASSERT_EQ(status, 0) << Contents(dir_ + "/run.log") << Contents(dir_ + "/out/receive.log");
        EXPECT_EQ(test::ProcessesMentioning(VORLIX_SSB_EXE), 0u);

        const test::Sound heard = test::ReadSound(dir_ + "/out/heard.wav");
        ASSERT_GT(heard.info.frames, 48000 * 2) << "at least two of the three seconds recorded";
        std::vector<double> left = test::Channel(heard.samples, 0);
        EXPECT_EQ(test::ChannelsDiffer(heard.samples, test::FlushDropoutFrames(GetParam())), "")
            << "both channels equal in every frame";
        // What was played before the last key press took effect is left out.
        left.erase(left.begin(), left.begin() + 24000);
        // The station's -12 dB tone, scaled to the output's 10000 and by
        // sqrt 2 for the sum of the real and imaginary parts, in the median
        // 50 ms. Whether it also came without gaps is the sound-server
        // test's question, which measures this machine's stalls beside it.
        const double expected = std::pow(10.0, -12 / 20.0) * std::sqrt(2.0) * 10000;
        const test::ToneLevel tone = test::MedianToneLevel(left, 1000, 0, left.size() / test::kWindowFrames);
        EXPECT_NEAR(20 * std::log10(tone.amplitude / expected), 0.0, 1.0)
            << tone.amplitude << " against " << expected;
        EXPECT_GT(tone.purity, 0.9) << "the tone is nearly all that is heard";
    }

    static constexpr int16_t kPosition = 20;
    std::unique_ptr<test::PrivateSoundServer> server_;
    std::string dir_;
};

TEST_P(EndToEnd, TheWindowReceivesAStationAndClosesCleanly) { ReceiveWith(VORLIX_SSB_EXE); }

// The band from a file, with no recording device to be had: the window
// plays the station all the same.
TEST_P(EndToEnd, TheWindowReceivesAStationFromARecording) {
    const std::string receiver = dir_ + "/receiver.sh";
    std::ofstream(receiver) << "#!/bin/sh\nPULSE_SOURCE=no-such-source exec '" << VORLIX_SSB_EXE
                            << "' --input '" << dir_ << "/band.wav'\n";
    chmod(receiver.c_str(), 0755);
    ReceiveWith(receiver);
}

INSTANTIATE_TEST_SUITE_P(Servers, EndToEnd,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
