// vorlix-ssb against a PulseAudio server of the test's own, with a recording
// or playback device named that the server does not have: stderr names the
// device, the variable that chose it and the server's answer.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "private_pulse_server.h"
#include "stderr_until_said.h"

namespace vorlix {
namespace {

TEST(VorlixSsbPulse, AMissingDeviceIsNamedWithWhatChoseIt) {
    if (!test::OnPath("pulseaudio")) GTEST_SKIP() << "no pulseaudio program on PATH";
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Case {
        const char* variable;
        const char* reason;
    };
    for (const Case& c : {Case{"PULSE_SOURCE", "Root.CreateCaptureDevice: the sound server has no "
                                               "recording device named no-such-input, the one "
                                               "PULSE_SOURCE names; it answered: No such entity"},
                          Case{"PULSE_SINK", "Root.CreateOutputDevice: the sound server has no "
                                             "playback device named no-such-input, the one "
                                             "PULSE_SINK names; it answered: No such entity"}}) {
        const test::UntilSaid r = test::StderrUntilSaid(
            VORLIX_SSB_EXE, {{"QT_QPA_PLATFORM", "offscreen"}, {c.variable, "no-such-input"}},
            "pavucontrol");
        EXPECT_NE(r.err.find("Check proper sound card installation\n" + std::string(c.reason) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.stillWaiting) << r.err;
    }
}

}  // namespace
}  // namespace vorlix
