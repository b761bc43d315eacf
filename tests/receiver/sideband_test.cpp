#include "receiver/sideband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "support/recording_messages.h"
#include "support/signals.h"

namespace vorlix {
namespace {

TEST(Sideband, CarriersAndTheBandHeardFollowTheAirFromLeftToRight) {
    struct Row {
        Sideband sideband;
        int v;
        int chain;
        double carrier, low, high;
    };
    const Row rows[] = {
        {Sideband::kLower, 0, 0, -19828.125, -22242.1875, -19828.125},
        {Sideband::kLower, 846, 846, 0, -2414.0625, 0},
        {Sideband::kLower, 1700, 1700, 20015.625, 17601.5625, 20015.625},
        {Sideband::kUpper, 0, 1700, -20015.625, -20015.625, -17601.5625},
        {Sideband::kUpper, 854, 846, 0, 0, 2414.0625},
        {Sideband::kUpper, 1100, 600, 5765.625, 5765.625, 8179.6875},
        {Sideband::kUpper, 1700, 0, 19828.125, 19828.125, 22242.1875},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.sideband == Sideband::kLower ? "lower " : "upper ") << r.v);
        EXPECT_EQ(ChainPosition(r.sideband, r.v), r.chain);
        EXPECT_EQ(CarrierHz(r.sideband, r.v), r.carrier);
        EXPECT_EQ(BandHeard(r.sideband, r.v).lowHz, r.low);
        EXPECT_EQ(BandHeard(r.sideband, r.v).highHz, r.high);
    }
    for (const Sideband s : {Sideband::kLower, Sideband::kUpper}) {
        for (int v = 1; v <= kTuningMax; ++v) {
            ASSERT_EQ(CarrierHz(s, v) - CarrierHz(s, v - 1), 2 * kBinHz) << v;
            ASSERT_EQ(NearestPosition(s, CarrierHz(s, v)), v);
            // Half-way between two carriers goes up; just below goes down.
            ASSERT_EQ(NearestPosition(s, CarrierHz(s, v) - kBinHz), v);
            ASSERT_EQ(NearestPosition(s, CarrierHz(s, v) - kBinHz - 1e-6), v - 1);
        }
    }
}

TEST(Sideband, NearestPositionOfFrequenciesFarOutside) {
    EXPECT_EQ(NearestPosition(Sideband::kLower, -24000), -178);
    EXPECT_EQ(NearestPosition(Sideband::kUpper, 24000), 1878);
    EXPECT_EQ(NearestPosition(Sideband::kLower, 1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(NearestPosition(Sideband::kUpper, -1e300), std::numeric_limits<int>::min());
    EXPECT_EQ(NearestPosition(Sideband::kLower, std::nan("")), std::numeric_limits<int>::min());
}

TEST(Sideband, MirrorBandNegatesTheImaginaryPartOnly) {
    std::vector<int16_t> iq = {100, 200, -5, -32768, -32768, 32767, 0, 0, 7, 1};
    MirrorBand(iq);
    EXPECT_EQ(iq, (std::vector<int16_t>{100, -200, -5, 32767, -32768, -32767, 0, 0, 7, -1}));
}

// What each sideband hears of a station on its own side, and of one as
// strong on the other side of the carrier, at the same distance.
struct Heard {
    double wanted;  // amplitude of the station's tone
    double other;   // rms of what the other side's station leaves
};

Heard Listen(Sideband sideband, int v, double audioHz) {
    const double carrier = CarrierHz(sideband, v);
    const double own = sideband == Sideband::kLower ? carrier - audioHz : carrier + audioHz;
    const double mirror = 2 * carrier - own;
    const auto run = [&](double hz) {
        auto state = std::make_unique<ReceiverState>();
        test::FakeDspHost host;
        host.tuning = static_cast<int16_t>(ChainPosition(sideband, v));
        for (int b = 0; b < 3; ++b) {
            std::vector<int16_t> iq = test::ComplexTone(hz, 8000, kBlockFrames, long{b} * kBlockFrames);
            if (sideband == Sideband::kUpper) MirrorBand(iq);
            std::copy(iq.begin(), iq.end(), state->inSamples.begin());
            DSP(*state, host);
        }
        const std::span<const int16_t> out(state->outSamples.data(), kBlockSamples);
        EXPECT_EQ(test::Channel(out, 0), test::Channel(out, 1));
        return test::Channel(out, 0);
    };
    return {test::ToneAmplitude(run(own), audioHz), test::Rms(run(mirror))};
}

TEST(Sideband, TheUpperSidebandIsHeardAndRejectsAsTheLowerDoes) {
    // Audio offsets on whole bins of the block, so that the tone fits it.
    const double expected = 8000.0 / 32768 * 10000 * std::sqrt(2.0);
    for (const int v : {120, 860, 1100, 1650}) {
        for (const double audio : {23.4375 * 13, 23.4375 * 43, 23.4375 * 90}) {
            SCOPED_TRACE(testing::Message() << "position " << v << ", " << audio << " Hz");
            const Heard lower = Listen(Sideband::kLower, v, audio);
            // The upper sideband's mirrored carrier that the chain listens
            // at is the lower sideband's carrier at the same chain position.
            const Heard upper = Listen(Sideband::kUpper, kTuningMax - v, audio);
            std::printf("position %4d, %7.2f Hz: lower %.1f, rejects %.1f dB; upper %.1f, rejects %.1f dB\n", v,
                        audio, lower.wanted, 20 * std::log10(lower.wanted / lower.other), upper.wanted,
                        20 * std::log10(upper.wanted / upper.other));
            EXPECT_NEAR(upper.wanted, expected, 0.05 * expected);
            EXPECT_GT(upper.wanted, 20 * upper.other) << "the other side 26 dB down at least";
            // The same figures as the lower sideband's, to a hundredth of a dB.
            EXPECT_NEAR(20 * std::log10(upper.wanted / lower.wanted), 0, 0.01);
            EXPECT_NEAR(20 * std::log10(upper.other / lower.other), 0, 0.01);
        }
    }
}

}  // namespace
}  // namespace vorlix
