// vorlix-ssb against a sound server of the test's own, PulseAudio or
// PipeWire, with a recording or playback device named that the server does
// not have: stderr names the device, the variable that chose it and the
// server's answer.
#include <gtest/gtest.h>

#include <string>

#include "private_sound_server.h"
#include "stderr_until_said.h"

namespace vorlix {
namespace {

class VorlixSsbServer : public testing::TestWithParam<test::ServerKind> {};

TEST_P(VorlixSsbServer, AMissingDeviceIsNamedWithWhatChoseIt) {
    const std::string missing = test::MissingFor(GetParam());
    if (!missing.empty()) GTEST_SKIP() << "needs a real server: " << missing;
    test::PrivateSoundServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Case {
        const char* variable;
        const char* reason;
    };
    for (const Case& c : {Case{"PULSE_SOURCE", "Root.CreateCaptureDevice: the sound server has no "
                                               "recording device named no-such-device, the one "
                                               "PULSE_SOURCE names; it answered: No such entity"},
                          Case{"PULSE_SINK", "Root.CreateOutputDevice: the sound server has no "
                                             "playback device named no-such-device, the one "
                                             "PULSE_SINK names; it answered: No such entity"}}) {
        const test::UntilSaid r = test::StderrUntilSaid(
            VORLIX_SSB_EXE, {{"QT_QPA_PLATFORM", "offscreen"}, {c.variable, "no-such-device"}},
            "pavucontrol");
        EXPECT_NE(r.err.find("Check proper sound card installation\n" + std::string(c.reason) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.stillWaiting) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, VorlixSsbServer,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
