#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "private_sound_server.h"
#include "receiver/dsp.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using test::Contents;
using test::RunToEnd;

class EndToEnd : public testing::TestWithParam<test::ServerKind> {};

TEST_P(EndToEnd, TheWindowReceivesAStationAndClosesCleanly) {
    const std::string missing = test::MissingForHeadlessRun(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrivateSoundServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string dir = server.Folder().string();

    // A station sending a 1 kHz tone at -12 dB of full scale, tuned by 20
    // presses of the arrow key, beside a beacon and a little noise.
    const int16_t position = 20;
    ASSERT_TRUE(test::WriteStationBand(dir, position, "tone=1000@-12", "-70"))
        << Contents(dir + "/band.log");

    setenv("SPEAKER_MONITOR", "speaker.monitor", 1);
    const int status = RunToEnd({VORLIX_RECEIVE_HEADLESS, VORLIX_SSB_EXE, dir + "/band.wav",
                            std::to_string(position), "3", dir + "/out"},
                           dir + "/run.log", 120);
    ASSERT_EQ(status, 0) << Contents(dir + "/run.log") << Contents(dir + "/out/receive.log");
    EXPECT_EQ(test::ProcessesMentioning(VORLIX_SSB_EXE), 0u);

    const test::Sound heard = test::ReadSound(dir + "/out/heard.wav");
    ASSERT_GT(heard.info.frames, 48000 * 2) << "at least two of the three seconds recorded";
    std::vector<double> left = test::Channel(heard.samples, 0);
    EXPECT_TRUE(left == test::Channel(heard.samples, 1)) << "both channels equal in every frame";
    // What was played before the last key press took effect is left out.
    left.erase(left.begin(), left.begin() + 24000);
    // The station's -12 dB tone, scaled to the output's 10000 and by sqrt 2
    // for the sum of the real and imaginary parts.
    const double expected = std::pow(10.0, -12 / 20.0) * std::sqrt(2.0) * 10000;
    const double amplitude = test::ToneAmplitude(left, 1000);
    EXPECT_NEAR(20 * std::log10(amplitude / expected), 0.0, 1.0) << amplitude << " against " << expected;
    EXPECT_GT(amplitude, 0.9 * std::sqrt(2.0) * test::Rms(left)) << "the tone is nearly all that is heard";
}

INSTANTIATE_TEST_SUITE_P(Servers, EndToEnd,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
