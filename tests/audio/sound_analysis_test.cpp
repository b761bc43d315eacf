#include "sound_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlix::test {
namespace {

constexpr double kRateHz = 48000;

std::vector<double> Tone(double hz, double amplitude, double seconds) {
    std::vector<double> samples(static_cast<size_t>(seconds * kRateHz));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRateHz);
    }
    return samples;
}

// A server that drops 10 ms of a stream every 110 ms (8 % of the time, as
// PipeWire 0.3's null sinks did on a loaded machine) leaves the level of
// the tone where it plays as it was.
TEST(MedianToneLevelTest, DropsNowAndThenLeaveTheToneItsLevel) {
    constexpr double kAmplitude = 3452;
    std::vector<double> samples = Tone(1000, kAmplitude, 4);
    const auto period = static_cast<size_t>(0.110 * kRateHz), drop = static_cast<size_t>(0.010 * kRateHz);
    for (size_t at = period / 3; at + drop < samples.size(); at += period) {
        std::fill_n(samples.begin() + static_cast<long>(at), drop, 0.0);
    }
    const ToneLevel level = MedianToneLevel(samples, 1000, 0, samples.size() / kWindowFrames);
    EXPECT_NEAR(level.amplitude, kAmplitude, 0.02 * kAmplitude);
    EXPECT_GT(level.purity, 0.95);
    // Another tone is not taken for it.
    EXPECT_LT(MedianToneLevel(samples, 1500, 0, samples.size() / kWindowFrames).amplitude, 0.01 * kAmplitude);
}

}  // namespace
}  // namespace vorlix::test
