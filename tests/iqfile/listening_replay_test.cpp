// The filter and the AGC chosen on the command line, in the window's cycle
// and in vorlix-demod: the blocks the cycle processed, written to a file
// as a recording holds them and run offline with the same options, give
// what the window played, block for block, across Off and On.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "audio/sim/sim_window.h"
#include "receiver/gain.h"
#include "receiver/sideband.h"
#include "receiver/sideband_path.h"
#include "support/kept_blocks.h"
#include "support/recording_messages.h"
#include "support/wav_files.h"
#include "headless/demod_file.h"

namespace vorlix {
namespace {

constexpr int kSlider = 1000;

// A station heard 1 kHz into the band on either sideband, one on the
// other side of the carrier, and one that fades 30 dB and comes back,
// for the AGC to follow.
std::pair<int16_t, int16_t> Band(int64_t frame) {
    const double t = static_cast<double>(frame) / 48000.0;
    const double carrierLsb = CarrierHz(Sideband::kLower, kSlider);
    const double carrierUsb = CarrierHz(Sideband::kUpper, kSlider);
    const double fade = std::pow(10.0, -1.5 * (1 - std::cos(2 * M_PI * t / 3)) / 2);
    double i = 0, q = 0;
    for (const auto& [hz, amplitude] :
         {std::pair{carrierLsb - 1000, 5000 * fade}, std::pair{carrierUsb + 1000, 3000.0},
          std::pair{carrierLsb + 1700, 2000.0}}) {
        i += amplitude * std::cos(2 * M_PI * hz * t);
        q += amplitude * std::sin(2 * M_PI * hz * t);
    }
    return {static_cast<int16_t>(std::lround(i)), static_cast<int16_t>(std::lround(q))};
}

// The window's cycle on a simulated card, every block it processes kept
// as the recorder gets it and every block it plays kept as played.
struct Cycle {
    Cycle(Sideband sideband, const ListeningOptions& listening) {
        window.Attach(streaming);
        card.SetCaptureSignal(Band);
        streaming.SetCaptureTap(&tap);
        streaming.SetSidebandPath(SidebandPath(sideband, FrontEndOptions{}, listening));
        EXPECT_TRUE(streaming.CreateDevices());
        EXPECT_TRUE(streaming.SetEvents());
        window.tuning = static_cast<int16_t>(streaming.sidebandPath().ChainPosition(kSlider));
    }
    void Halves(int n) {
        for (int i = 0; i < n; ++i) {
            const size_t before = tap.blocks.size();
            card.Advance(kBlockFrames);
            poster.RunAll();
            if (tap.blocks.size() > before) {
                played.insert(played.end(), st.outSamples.begin(), st.outSamples.begin() + kBlockSamples);
            }
        }
    }
    std::vector<int16_t> Recorded() const {
        std::vector<int16_t> all;
        for (const auto& block : tap.blocks) all.insert(all.end(), block.begin(), block.end());
        return all;
    }

    audio::QueuedEventPoster poster;
    audio::SimSoundCard card{poster};
    std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
    ReceiverState& st = *state;
    audio::SimWindow window{card, poster};
    audio::Streaming streaming{st, window};
    test::KeptBlocks tap;
    std::vector<int16_t> played;
};

TEST(ListeningReplayTest, TheWindowAndVorlixDemodGiveTheSameAudioForTheSameBlocks) {
    struct Case {
        const char* name;
        Sideband sideband;
        ListeningOptions listening;
        int gainSlider;
    };
    const Case cases[] = {
        {"--filter=clean", Sideband::kLower, {.filter = FilterKind::kClean}, 20},
        {"--filter=clean --usb", Sideband::kUpper, {.filter = FilterKind::kClean}, 20},
        {"--filter=clean --agc", Sideband::kLower, {.filter = FilterKind::kClean, .agc = AgcSpeed::kSlow}, 40},
        {"--filter=clean --agc=fast --usb",
         Sideband::kUpper,
         {.filter = FilterKind::kClean, .agc = AgcSpeed::kFast},
         60},
        {"--agc (the chain's filter)", Sideband::kLower, {.agc = AgcSpeed::kSlow}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cycle cycle(c.sideband, c.listening);
        cycle.st.gain = GainFromSlider(c.gainSlider);
        cycle.streaming.On();
        cycle.Halves(90);
        cycle.streaming.Off();
        cycle.Halves(3);  // captured while Off: neither processed nor recorded
        cycle.streaming.On();
        cycle.Halves(90);
        ASSERT_GE(cycle.played.size(), 170u * kBlockSamples);

        test::TempDir dir;
        test::WriteIq(dir / "recorded.wav", cycle.Recorded());
        headless::DemodJob job{.input = dir / "recorded.wav",
                               .output = dir / "heard.wav",
                               .tuning = kSlider,
                               .gain = GainFromSlider(c.gainSlider),
                               .spectrum = "",
                               .usb = c.sideband == Sideband::kUpper,
                               .listening = c.listening};
        test::RecordingMessages messages;
        headless::DemodulateFile(job, messages, nullptr);
        const test::Sound heard = test::ReadSound(job.output);
        ASSERT_EQ(heard.samples.size(), cycle.played.size());
        const auto differ = std::mismatch(heard.samples.begin(), heard.samples.end(), cycle.played.begin());
        EXPECT_TRUE(differ.first == heard.samples.end())
            << "block " << (differ.first - heard.samples.begin()) / kBlockSamples << " differs";
        // Something was heard, and, with the AGC, brought up near its target.
        const int loudest = *std::max_element(cycle.played.begin(), cycle.played.end());
        EXPECT_GT(loudest, c.listening.agc ? 1500 : 500);
    }
}

}  // namespace
}  // namespace vorlix
