// The receiver on real sound servers of the test's own, PulseAudio and
// PipeWire: a complex tone played into the "band" sink is captured from its
// monitor, streamed through the receiver and played to the "speaker" sink,
// whose monitor is recorded and checked. The other core is kept busy
// meanwhile, as a user's desktop would be.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "sound_server_fixture.h"
#include "support/stall_watch.h"

namespace vorlix {
namespace {

using namespace test;

class SoundServerTest : public SoundServerFixture, public testing::WithParamInterface<ServerKind> {
protected:
    void SetUp() override { StartServer(GetParam()); }

    // Once `what` is back: On, two and a half seconds of the band with the
    // other core busy, Off and shut down. The station is heard, on both
    // channels, and at once: the start's own playback start is the only
    // one, and after the first half second the output falls quiet no more
    // often than a plain loopback through the same server.
    void ExpectTheStationBack(const std::string& what) {
        ASSERT_NO_FATAL_FAILURE(WarmUp({{"band.monitor", 200}}));
        const auto recordings = ListenToOutputAndLoopback("speaker-again.raw", "loop-again.raw");
        const size_t startsBefore = PlaybackStarts(*log_);
        const size_t linesBefore = OverlapLineCount();
        Stalls stalls;
        double on = 0;
        {
            Spinner busy(File("spinner.log"));
            StallWatch watch;
            on = Now();
            window_->streaming.On();
            auto* player = PlayBand();
            TestWindow::Run(2.5);
            window_->streaming.Off();
            stalls.ms = watch.Stop();
            stalls.AddLateCapture(window_->Poster().Times(), on);
            EXPECT_TRUE(player->Stop());
        }
        TestWindow::Run(0.3);
        FinishRecordings(recordings);
        window_->streaming.ShutDown();

        const std::vector<int16_t> out = ReadRaw(File("speaker-again.raw"));
        EXPECT_EQ(ChannelsDiffer(out, FlushDropoutFrames(GetParam())), "");
        const Heard output(Channel(out, 0), kHeardLoud);
        ASSERT_TRUE(output.onset) << "the station is not heard after " << what << " came back";
        EXPECT_GT(static_cast<double>(output.end - *output.onset) * kWindowSeconds, 1.0);

        ASSERT_GT(PlaybackStarts(*log_), startsBefore)
            << "playback never started after " << what << " came back";
        const size_t restarts = PlaybackStarts(*log_) - startsBefore - 1;
        const Steadiness steady =
            CompareSteadiness(File("speaker-again.raw"), File("loop-again.raw"), 0.5, 1.5);
        const std::string story = "after " + what + " came back: " + std::to_string(restarts) +
                                  " overlap restarts after the start; " + steady.Text() + "; " + stalls.Text() +
                                  OverlapLines(linesBefore);
        std::printf("%s, %s\n", KindName(GetParam()).c_str(), story.c_str());
        ASSERT_TRUE(steady.heard) << story;
        EXPECT_LE(restarts, stalls.RestartsExplained(kLeadMs)) << story;
        EXPECT_LE(steady.receiver.quiet, steady.loopback.quiet + stalls.QuietWindowsBeyondLead(kLeadMs))
            << story;
    }
};

TEST_P(SoundServerTest, ToneGoesThroughTheReceiverAndOut) {
    TestWindow& window = *window_;
    ReceiverState& st = *state_;
    // The delay is measured between the band's recording and the
    // speaker's, so both must start within a few ms of their recorders,
    // which only sinks that render in short steps give: recorders of 10 ms
    // that stay keep both so. The period the receiver brings about by
    // itself, and others a desktop can force, are PlaybackPeriodTest's.
    ASSERT_NO_FATAL_FAILURE(WarmUp({{"band.monitor", 10}, {"speaker.monitor", 10}}));
    ASSERT_TRUE(window.streaming.CreateDevices());
    ASSERT_TRUE(window.streaming.SetEvents());
    const Recording heard = Record("speaker.monitor", "speaker.raw", 10);
    const Recording band = Record("band.monitor", "band-heard.raw", 10);
    ASSERT_TRUE(AwaitRecordings({heard, band})) << "the recorders got no sound";
    Stalls stalls;
    {
        Spinner busy(File("spinner.log"));
        test::StallWatch watch;
        window.streaming.On();
        auto* player = PlayBand();
        TestWindow::Run(kRunSeconds);
        window.streaming.Off();
        stalls.ms = watch.Stop();
        EXPECT_TRUE(player->Stop());
    }
    TestWindow::Run(0.5);
    FinishRecordings({heard, band});
    window.streaming.ShutDown();

    EXPECT_TRUE(window.messages.empty()) << window.messages.front();
    EXPECT_FALSE(window.ended);
    EXPECT_FALSE(st.dxMain || st.dsOut || st.dscIn || st.dsbOut || st.dscbIn);
    EXPECT_TRUE(server_->Stop()) << "the server had to be killed";

    // What came out of the speaker, and what went into the band.
    const std::vector<int16_t> out = ReadRaw(File("speaker.raw"));
    const std::vector<double> left = test::Channel(out, 0), right = test::Channel(out, 1);
    EXPECT_EQ(test::ChannelsDiffer(out, test::FlushDropoutFrames(GetParam())), "")
        << "both channels carry the same sample in every frame";
    const std::vector<int16_t> in = ReadRaw(File("band-heard.raw"));
    const test::Heard input(test::Channel(in, 0), kLoud), output(left, kHeardLoud);
    ASSERT_TRUE(input.onset && output.onset) << "no tone in the band or from the speaker";
    const double heardSeconds = static_cast<double>(output.end - *output.onset) * test::kWindowSeconds;
    // Sound from shortly after On until Off, allowing for a slow start.
    EXPECT_GT(heardSeconds, kRunSeconds - 1.0);

    // The delay: the lag at which the speaker's level follows the band's
    // best (tone onset, the step down, any hiccup of either). The two
    // recorders started a few ms apart, so it is good to a few ms. Three
    // blocks of lead (128 ms) and the servers' share.
    const std::optional<int> lag = test::BestLag(input, output, 100);
    // Capture that reached this process late: the server's doing, for this
    // process took each notification at once (the stall watch says so).
    const std::vector<double> lateCapture = LatePauses(window.Poster().Times());
    const std::string late = "; capture came late by (ms):" + Text(lateCapture) +
                             "; cycles came late by (ms):" + Text(LatePauses(window.cycleStarts));
    ASSERT_TRUE(lag) << "the speaker does not follow the band; tone from window " << *input.onset << " to "
                     << input.end << " in the band, " << *output.onset << " to " << output.end
                     << " from the speaker; " << log_->Count("OutputBuffer.SetCurrentPosition")
                     << " playback starts" << late;
    const double delayMs = *lag * test::kWindowSeconds * 1000;
    // Sound that PipeWire drops of ours brings the rest forward.
    if (GetParam() == test::ServerKind::kPulseAudio) {
        EXPECT_GT(delayMs, 80);
    }
    EXPECT_LT(delayMs, 250);

    // A tone of 1 kHz at its level on both channels, before the step.
    for (const auto* channel : {&left, &right}) {
        const test::ToneLevel level =
            test::MedianToneLevel(*channel, 1000, *output.onset + 20, output.StepWindow() - 20);
        EXPECT_NEAR(level.amplitude, kHeardLoud, 0.05 * kHeardLoud);
        EXPECT_GT(level.purity, 0.95) << "mostly that one tone";
    }

    // No silent gap from the start of playback to Off where the band had
    // sound. The server holds the ring's lead, so only a pause longer than
    // that lead can empty it: of this machine, or of the server in handing
    // over the captured sound. Gaps from the program itself would add up
    // beyond what such pauses explain. PipeWire 0.3's null sinks drop sound
    // of any stream now and then on a busy machine, a plain client's as much
    // as ours (the band's player loses some too, reported below), so there
    // gaps are only reported.
    const std::vector<test::Gap> gaps = test::Gaps(input, output, *lag, 0.5);
    const double bandLostMs = test::SilentMs(input, 0.2);
    double longestGap = 0, allGaps = 0;
    for (const auto& g : gaps) longestGap = std::max(longestGap, g.ms), allGaps += g.ms;
    Stalls machine = stalls;
    for (const double ms : lateCapture) machine.ms.push_back(ms - kBlockMs);
    if (GetParam() == test::ServerKind::kPulseAudio) {
        EXPECT_LE(allGaps, machine.BeyondLead(kLeadMs) + 10.0 * static_cast<double>(machine.Over(kLeadMs)))
            << gaps.size() << " gaps, the first at " << (gaps.empty() ? 0 : gaps.front().atMs)
            << " ms, the longest " << longestGap << " ms; this machine stalled for up to " << stalls.Longest()
            << " ms" << late;
    }

    // Restarts after an overlap: every SetCurrentPosition after the first.
    // Only a pause longer than the lead can bring one about, or sound that
    // the server lost, of ours or of the band: what it drops, it plays the
    // rest of that much later, and the play cursor moves against the ring.
    // A block's worth does it, less the half block by which cycles come
    // early or late.
    const size_t restarts = log_->Count("OutputBuffer.SetCurrentPosition") - 1;
    const double lostMs = allGaps + bandLostMs;
    const auto lostBlocks =
        GetParam() == test::ServerKind::kPipeWire ? static_cast<size_t>(lostMs / (kBlockMs / 2)) : 0;
    EXPECT_LE(restarts, machine.Over(kLeadMs) + lostBlocks)
        << "playback restarted " << restarts << " times; " << lostMs << " ms lost" << late << OverlapLines();

    std::vector<double> cycles = window.cycleSeconds;
    std::sort(cycles.begin(), cycles.end());
    const double meanMs =
        std::accumulate(cycles.begin(), cycles.end(), 0.0) / static_cast<double>(cycles.size()) * 1000;
    std::printf("%s: input-to-output delay about %.0f ms; %zu cycles: %.3f ms median, %.3f ms mean, "
                "%.3f ms longest; %zu overlap restarts; %zu gaps, %.0f ms in all (the band's own player lost "
                "%.0f ms); this machine stalled %zu times for 20 ms or more, up to %.0f ms; heard %.2f s\n",
                test::KindName(GetParam()).c_str(), delayMs, cycles.size(), cycles[cycles.size() / 2] * 1000,
                meanMs, cycles.back() * 1000, restarts, gaps.size(), allGaps, bandLostMs, stalls.Over(20),
                stalls.Longest(), heardSeconds);
}

// When the server goes away while streaming: one message and streaming
// stops, without hanging. Once the server is back, On connects again and
// the station is heard as before, on both channels.
TEST_P(SoundServerTest, ServerGoingAwayAndComingBack) {
    TestWindow& window = *window_;
    ASSERT_NO_FATAL_FAILURE(StartStreaming());

    const auto killed = std::chrono::steady_clock::now();
    StopChildren();
    server_->Stop();
    TestWindow::Run(0.5);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find("Sound streaming stopped: "), std::string::npos);
    EXPECT_NE(window.messages[0].find("lost the sound server"), std::string::npos) << window.messages[0];
    EXPECT_FALSE(state_->running);
    TestWindow::Run(0.5);
    EXPECT_EQ(window.messages.size(), 1u) << "one message, however many notifications were queued";

    // On while there is no server: the same kind of message, at once.
    window.streaming.On();
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_NE(window.messages[1].find("starting capture failed"), std::string::npos) << window.messages[1];
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));

    ASSERT_TRUE(server_->Start()) << server_->Log();
    ExpectTheStationBack("the server");
    EXPECT_FALSE(window.ended);
    EXPECT_EQ(window.messages.size(), 2u) << window.messages.back();
}

// A recording device that disappears while streaming, as a USB sound card
// pulled out does, with every other device gone too, so that the server
// has nowhere to move the stream to: one message, and once it is back, On
// brings the station back. PipeWire's session manager moves the stream to
// a stand-in instead, so only PulseAudio lets it die. Devices that go
// while others stay are DeviceReturnTest's.
TEST_P(SoundServerTest, ADeviceThatDisappearsAndComesBack) {
    if (GetParam() != test::ServerKind::kPulseAudio) GTEST_SKIP() << "the server moves the stream elsewhere";
    TestWindow& window = *window_;
    ASSERT_NO_FATAL_FAILURE(StartStreaming());

    StopChildren();
    ASSERT_TRUE(server_->Pactl({"unload-module", "module-null-sink"})) << server_->Log();
    TestWindow::Run(0.5);
    std::string said;
    for (const std::string& m : window.messages) said += "\n  " + m;
    ASSERT_EQ(window.messages.size(), 1u) << said;
    EXPECT_NE(window.messages[0].find("Sound streaming stopped: "), std::string::npos) << window.messages[0];
    EXPECT_FALSE(state_->running);

    ASSERT_TRUE(server_->MakeSinks()) << server_->Log();
    ExpectTheStationBack("the device");
    EXPECT_EQ(window.messages.size(), 1u) << window.messages.back();
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

// Without a server to reach, the devices cannot be opened: the one message,
// and the program ends.
TEST(NoSoundServerTest, DevicesCannotBeOpened) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-no-server-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "client.conf") << "autospawn = no\n";
    setenv("PULSE_CLIENTCONFIG", (folder / "client.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (folder / "nothing-here").string()).c_str(), 1);
    auto state = std::make_unique<ReceiverState>();
    auto log = std::make_shared<audio::OperationLog>();
    TestWindow window(*state, log);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(window.streaming.CreateDevices());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], "Unable to start DirectSound. Check proper sound card installation");
    EXPECT_TRUE(window.ended);
    EXPECT_FALSE(state->dxMain || state->dsOut || state->dscIn);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorlix
