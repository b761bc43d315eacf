#include "receiver/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "receiver/fourier/fourier_lib.h"
#include "support/recording_messages.h"
#include "support/signals.h"

namespace vorlix {
namespace {

using test::FakeDspHost;

class DspTest : public testing::Test {
protected:
    // Runs one block of interleaved I/Q through the chain.
    void Block(std::span<const int16_t> iq) {
        std::copy(iq.begin(), iq.end(), state->inSamples.begin());
        DSP(*state, host);
    }
    // Runs `blocks` consecutive blocks of a complex tone; returns the left
    // channel of the last one, after checking both channels are equal.
    std::vector<double> ToneBlocks(double hz, double amplitude, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            Block(test::ComplexTone(hz, amplitude, kBlockFrames, long{b} * kBlockFrames));
        }
        const std::span<const int16_t> out(state->outSamples.data(), kBlockSamples);
        EXPECT_EQ(test::Channel(out, 0), test::Channel(out, 1));
        return test::Channel(out, 0);
    }

    std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
    FakeDspHost host;
};

TEST_F(DspTest, GainFloor) {
    const std::vector<int16_t> silence(kBlockSamples, 0);
    EXPECT_FALSE(state->gain.has_value());
    Block(silence);
    EXPECT_EQ(state->gain, 1.0);
    state->gain = 0.25;
    Block(silence);
    EXPECT_EQ(state->gain, 1.0);
    state->gain = 19.0;
    Block(silence);
    EXPECT_EQ(state->gain, 19.0);
}

TEST_F(DspTest, SilenceGivesSilenceAndLeavesTheSpareSampleAlone) {
    state->outSamples[kBlockSamples] = 1234;
    Block(std::vector<int16_t>(kBlockSamples, 0));
    EXPECT_TRUE(std::all_of(state->outSamples.begin(), state->outSamples.begin() + kBlockSamples,
                            [](int16_t s) { return s == 0; }));
    EXPECT_EQ(state->outSamples[kBlockSamples], 1234);
    EXPECT_EQ(host.tuningReads, 1);
    EXPECT_EQ(host.spectra, 1);
}

// A tone a Hz below the carrier is heard as a tone of a Hz; tones above the
// carrier or below the band are not. Offsets are whole bins of the 2048-frame
// block so that the measured tone fits the block exactly.
TEST_F(DspTest, LowerSidebandBelowTheCarrierIsHeard) {
    struct Case {
        int16_t tuning;
        double audioHz;
    };
    for (const Case c : {Case{0, 23.4375 * 40}, Case{1000, 23.4375 * 43}, Case{1200, 23.4375 * 90},
                         Case{1700, 23.4375 * 10}}) {
        SCOPED_TRACE(testing::Message() << "tuning " << c.tuning << ", " << c.audioHz << " Hz");
        state = std::make_unique<ReceiverState>();
        host.tuning = c.tuning;
        const double toneHz = CarrierHz(c.tuning) - c.audioHz;
        const std::vector<double> out = ToneBlocks(toneHz, 8000, 3);
        const double heard = test::ToneAmplitude(out, c.audioHz);
        // The slice keeps nearly all of the tone, and re + im of a complex
        // tone is a real one sqrt 2 as large.
        EXPECT_NEAR(heard, 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
        EXPECT_GT(heard, 1.3 * test::Rms(out));  // nearly all of it is that tone
    }
}

TEST_F(DspTest, OutsideTheBandIsStronglyAttenuated) {
    const int16_t tuning = 1100;
    const double inBand = [&] {
        host.tuning = tuning;
        return test::Rms(ToneBlocks(CarrierHz(tuning) - 1000, 8000, 3));
    }();
    for (const double offset : {+1000.0, +300.0, -(2414.0625 + 1000)}) {
        SCOPED_TRACE(offset);
        state = std::make_unique<ReceiverState>();
        const double rms = test::Rms(ToneBlocks(CarrierHz(tuning) + offset, 8000, 3));
        EXPECT_LT(rms, inBand * 0.05) << "less than 26 dB down";
    }
}

TEST_F(DspTest, TuningIsReadOncePerBlockAndTakesEffectAtTheNext) {
    host.tuning = 900;
    const double hz = CarrierHz(1000) - 23.4375 * 40;
    ToneBlocks(hz, 8000, 2);
    EXPECT_EQ(host.tuningReads, 2);
    const double before = test::Rms(test::Channel(state->outSamples, 0));
    host.tuning = 1000;
    const std::vector<double> after = ToneBlocks(hz, 8000, 1);
    EXPECT_EQ(host.tuningReads, 3);
    EXPECT_GT(test::ToneAmplitude(after, 23.4375 * 40), 10 * before);
}

TEST_F(DspTest, UpperHalfCarriesTheLastInverseTransformOver) {
    host.tuning = 1000;
    const std::vector<double> first = ToneBlocks(CarrierHz(1000) - 700, 6000, 1);

    // After the block re2/im2 hold the slice spectrum; its inverse is what
    // re1/im1 must carry over in entries 2048..4095, and what the output came from.
    std::vector<float> yRe(kTransformSize), yIm(kTransformSize);
    test::RecordingMessages messages;
    FourierLib::Fourier(kTransformSize, state->re2.data(), state->im2.data(), yRe.data(), yIm.data(), true,
                        messages);
    for (int i = kBlockFrames; i < kTransformSize; ++i) {
        ASSERT_EQ(state->re1[i], yRe[i]) << i;
        ASSERT_EQ(state->im1[i], yIm[i]) << i;
    }
    for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(state->im1[i], yIm[i]) << i;
        ASSERT_EQ(state->re1[i], std::clamp(static_cast<float>(double{yRe[i]} + yIm[i]), -1.0f, 1.0f)) << i;
    }

    // The same next block through a fresh state differs: the carry-over counts.
    const std::vector<int16_t> next =
        test::ComplexTone(CarrierHz(1000) - 700, 6000, kBlockFrames, kBlockFrames);
    Block(next);
    const auto carried = state->outSamples;
    auto fresh = std::make_unique<ReceiverState>();
    std::copy(next.begin(), next.end(), fresh->inSamples.begin());
    DSP(*fresh, host);
    EXPECT_NE(carried, fresh->outSamples);
}

TEST_F(DspTest, GainClipsAtTenThousand) {
    host.tuning = 1000;
    state->gain = 1000;
    const std::vector<double> out = ToneBlocks(CarrierHz(1000) - 1000, 4000, 2);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 10000);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -10000);
}

TEST_F(DspTest, OutputIsFlooredTowardsMinusInfinity) {
    // A one-step tone gives outputs a small fraction of a step on either
    // side of zero: floor makes the negative ones -1, truncation would not.
    host.tuning = 1000;
    const std::vector<double> out = ToneBlocks(CarrierHz(1000) - 1000, 1, 2);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double s) { return s == 0 || s == -1; }));
    EXPECT_GT(std::count(out.begin(), out.end(), -1.0), 100);
    EXPECT_GT(std::count(out.begin(), out.end(), 0.0), 100);
}

TEST_F(DspTest, SpectrumIsHalfSwapped) {
    // A tone of +f lands at index 2048 - f / 11.71875 of the swapped spectrum.
    struct Capture : test::FakeDspHost {
        void SpectrumReady(std::span<const float, kTransformSize> re1) override {
            peak =
                static_cast<int>(std::max_element(re1.begin(), re1.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }) -
                                 re1.begin());
        }
        int peak = -1;
    } capture;
    for (const int bin : {-1500, -3, 0, 5, 2000}) {
        state = std::make_unique<ReceiverState>();
        const auto iq = test::ComplexTone(bin * kBinHz, 10000, kBlockFrames);
        std::copy(iq.begin(), iq.end(), state->inSamples.begin());
        DSP(*state, capture);
        EXPECT_EQ(capture.peak, 2048 - bin) << bin;
    }
}

}  // namespace
}  // namespace vorlix
