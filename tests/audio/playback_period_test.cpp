// The receiver's output at the periods in which servers take sound from
// it: the one its own stream brings about, and periods another program
// forces on PipeWire's whole graph. A long period lets the server take a
// period's sound at once and report its latency in steps as long; playback
// must go on steadily all the same. Judged beside a plain loopback through
// the same server in the same seconds, with the other core busy.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sound_server_fixture.h"
#include "support/stall_watch.h"

namespace vorlix {
namespace {

using namespace test;

struct Period {
    ServerKind server;
    int frames;  // 0: whatever the streams bring about
};

class PlaybackPeriodTest : public SoundServerFixture, public testing::WithParamInterface<Period> {
protected:
    void SetUp() override {
        StartServer(GetParam().server);
        if (IsSkipped() || HasFatalFailure() || GetParam().frames == 0) return;
        ASSERT_TRUE(server_->ForcePeriod(GetParam().frames)) << server_->Log();
    }
};

// Five seconds of the band: no overlap restart after the start, and no more
// quiet 20 ms windows than the loopback had, but for what pauses of the
// machine longer than the ring's lead explain.
TEST_P(PlaybackPeriodTest, PlaysOnWithoutRestartsOrDropouts) {
    TestWindow& window = *window_;
    ASSERT_NO_FATAL_FAILURE(WarmUp({{"band.monitor", 200}}));
    ASSERT_TRUE(window.streaming.CreateDevices());
    ASSERT_TRUE(window.streaming.SetEvents());
    const auto recordings = ListenToOutputAndLoopback("speaker.raw", "loop.raw");
    Stalls stalls;
    double on = 0;
    {
        Spinner busy(File("spinner.log"));
        StallWatch watch;
        on = Now();
        window.streaming.On();
        auto* player = PlayBand();
        TestWindow::Run(kRunSeconds);
        window.streaming.Off();
        stalls.ms = watch.Stop();
        stalls.AddLateCapture(window.Poster().Times(), on);
        EXPECT_TRUE(player->Stop());
    }
    TestWindow::Run(0.3);
    FinishRecordings(recordings);
    window.streaming.ShutDown();
    EXPECT_TRUE(window.messages.empty()) << window.messages.front();

    ASSERT_GE(PlaybackStarts(*log_), 1u) << "playback never started" << OverlapLines();
    const size_t restarts = PlaybackStarts(*log_) - 1;
    // From half a second after the onset to about a second before Off.
    const Steadiness steady = CompareSteadiness(File("speaker.raw"), File("loop.raw"), 0.5, kRunSeconds - 1.5);
    const std::string story = std::to_string(restarts) + " overlap restarts after the start; " + steady.Text() +
                              "; " + stalls.Text() + OverlapLines();
    EXPECT_LE(restarts, stalls.RestartsExplained(kLeadMs)) << story;
    ASSERT_TRUE(steady.heard) << "no steady tone from the receiver or the loopback; " << story;
    EXPECT_LE(steady.receiver.quiet, steady.loopback.quiet + stalls.QuietWindowsBeyondLead(kLeadMs)) << story;
    std::printf("%s, period %s: %s\n", KindName(GetParam().server).c_str(),
                GetParam().frames == 0 ? "auto" : std::to_string(GetParam().frames).c_str(), story.c_str());
}

INSTANTIATE_TEST_SUITE_P(Periods, PlaybackPeriodTest,
                         testing::Values(Period{ServerKind::kPulseAudio, 0}, Period{ServerKind::kPipeWire, 0},
                                         Period{ServerKind::kPipeWire, 256},
                                         Period{ServerKind::kPipeWire, 1024},
                                         Period{ServerKind::kPipeWire, 2048}),
                         [](const testing::TestParamInfo<Period>& param) {
                             return KindName(param.param.server) + "_" +
                                    (param.param.frames == 0 ? "auto" : std::to_string(param.param.frames));
                         });

}  // namespace
}  // namespace vorlix
