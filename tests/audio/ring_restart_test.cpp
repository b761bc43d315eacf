// The output ring started again on a stream that has run dry, as an overlap
// restart does: the server plays the ring from its first byte, all of it.
// A stream without prebuffering keeps time while it is empty, so whatever
// comes between dropping what the server holds and handing it the ring
// again costs the start of the ring, and the ring's lead with it, for as
// long as the ring plays on. With the other core busy, as on a desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound_server_fixture.h"

namespace vorlix {
namespace {

using namespace test;

constexpr int32_t kRingBytes = 32768;
constexpr int32_t kWrittenFrames = 3 * 2048;  // three blocks, as a restart writes
constexpr int kRestarts = 12;

class RingRestartTest : public SoundServerFixture, public testing::WithParamInterface<ServerKind> {
protected:
    void SetUp() override { StartServer(GetParam()); }
};

// The ring holds a count, frame by frame, from 1: the first frame heard
// after each silence tells how many frames of the ring's start the server
// dropped.
TEST_P(RingRestartTest, PlaysTheRingFromItsFirstFrameAfterRunningDry) {
    const Recording heard = Record("speaker.monitor", "speaker.raw", 10);
    ASSERT_TRUE(AwaitRecordings({heard})) << "the speaker's monitor gives no sound";

    const std::shared_ptr<audio::SoundRoot> root = window_->CreateSoundRoot();
    const std::shared_ptr<audio::OutputDevice> device = root->CreateOutputDevice("");
    BufferDesc desc{};
    desc.format = {1, 2, 48000, 192000, 4, 16, 0};
    desc.bufferBytes = kRingBytes;
    const std::shared_ptr<audio::OutputBuffer> ring = device->CreateSoundBuffer(desc);
    std::vector<int16_t> count(2 * kWrittenFrames);
    for (int f = 0; f < kWrittenFrames; ++f) count[2 * f] = count[2 * f + 1] = static_cast<int16_t>(f + 1);
    ring->WriteBuffer(0, 4 * kWrittenFrames, count.data(), 0);

    {
        Spinner busy(File("spinner.log"));
        ring->Play(audio::kStartLooping);
        for (int i = 0; i < kRestarts; ++i) {
            // Three blocks play out in 128 ms; the stream then runs dry.
            TestWindow::Run(0.25);
            ring->SetCurrentPosition(0);
        }
        TestWindow::Run(0.25);
        ring->Stop();
    }
    TestWindow::Run(0.3);
    FinishRecordings({heard});

    const std::vector<int16_t> out = ReadRaw(File("speaker.raw"));
    std::vector<int> firsts;  // the first frame of each stretch of sound
    std::vector<int> lengths;
    // PipeWire may leave one channel silent for a while after a flush:
    // the count is read from either.
    const auto at = [&](size_t f) { return out[2 * f] != 0 ? out[2 * f] : out[2 * f + 1]; };
    for (size_t f = 0; f < out.size() / 2; ++f) {
        const int16_t now = at(f);
        const bool after = f == 0 || at(f - 1) == 0;
        if (now != 0 && after) {
            firsts.push_back(now);
            lengths.push_back(0);
        }
        if (now != 0) ++lengths.back();
    }
    std::string story;
    for (size_t i = 0; i < firsts.size(); ++i) {
        story += " " + std::to_string(firsts[i] - 1) + "/" + std::to_string(lengths[i]);
    }
    std::printf("%s: frames dropped at each start / frames heard:%s\n", KindName(GetParam()).c_str(),
                story.c_str());
    ASSERT_EQ(firsts.size(), static_cast<size_t>(kRestarts + 1)) << "frames dropped / heard:" << story;
    // A server that takes a period at once may begin the first time a
    // little into it; each restart starts the ring on a stream that runs.
    for (size_t i = 1; i < firsts.size(); ++i) {
        EXPECT_EQ(firsts[i], 1) << "restart " << i << " dropped the ring's first " << firsts[i] - 1
                                << " frames; frames dropped / heard:" << story;
        EXPECT_EQ(lengths[i], kWrittenFrames) << "restart " << i << "; frames dropped / heard:" << story;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RingRestartTest,
                         testing::Values(ServerKind::kPulseAudio, ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<ServerKind>& param) { return KindName(param.param); });

}  // namespace
}  // namespace vorlix
