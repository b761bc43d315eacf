// The rate matcher against a simulated pair of sound cards: capture that
// delivers blocks at its own clock's pace, late now and then or two at
// once, and a playback stream that takes sound at whatever rate the matcher
// last set, on the other clock, less a few frames at each change.
#include "audio/pulse/rate_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <random>

namespace vorlix {
namespace {

constexpr double kRate = 48000;
constexpr double kBlock = 2048;
constexpr double kChangeCost = 12;

struct Cards {
    const char* name;
    double driftPpm;         // capture's clock against playback's
    bool pairs;              // capture comes two blocks at once
    double jitterMs;         // of each block's arrival
    double startBlocks = 3;  // in hand when playback starts
    // The window falls behind by up to this much over ten seconds, then
    // catches up, every twenty.
    double lagMs = 0;
};

void PrintTo(const Cards& c, std::ostream* out) { *out << c.name; }

struct Outcome {
    double worstLeadError = 0;  // frames, from a minute on
    double lastDrift = NAN;     // ppm
    size_t rateChanges = 0;
    bool rateStayedNominal = true;
};

Outcome Simulate(const Cards& c, double seconds) {
    audio::RateMatcher matcher(static_cast<uint32_t>(kRate));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(0, c.jitterMs / 1000);
    Outcome out;
    double taken = 0, lastT = 0;
    double handed = c.startBlocks * kBlock;
    const double blockSeconds = kBlock / (kRate * (1 + c.driftPpm / 1e6));
    for (int k = 3;; ++k) {
        // Block k is complete at this time by capture's clock, and reaches
        // the cycle a little later; a pair comes with its second block.
        const int due = c.pairs ? k | 1 : k;
        const double clock = (due - 2) * blockSeconds;
        const double phase = std::fmod(clock, 20.0);
        const double t = clock + jitter(random) + (phase < 10 ? c.lagMs / 1000 * phase / 10 : 0);
        if (t > seconds) break;
        taken += (std::max(t, lastT) - lastT) * matcher.Rate();
        lastT = std::max(t, lastT);
        const double lead = handed - taken;
        if (const auto rate = matcher.Observe(static_cast<int64_t>(t * 1e6), lead)) {
            // A PulseAudio server takes a dozen frames less at each change.
            taken -= kChangeCost;
            ++out.rateChanges;
            out.rateStayedNominal = out.rateStayedNominal && *rate == kRate;
        }
        out.rateStayedNominal = out.rateStayedNominal && matcher.Rate() == kRate;
        if (t > 60 && matcher.TargetLead()) {
            out.worstLeadError = std::max(out.worstLeadError, std::abs(matcher.Lead() - *matcher.TargetLead()));
        }
        handed += kBlock;
    }
    if (matcher.DriftPpm()) out.lastDrift = *matcher.DriftPpm();
    return out;
}

class RateMatcherTest : public testing::TestWithParam<Cards> {};

// Ten minutes: the lead stays within half a block of its target, the drift
// is told within 20 ppm, and one clock keeps the nominal rate, also when
// the window falls behind now and then.
TEST_P(RateMatcherTest, KeepsTheLeadAndTellsTheDrift) {
    const Cards& c = GetParam();
    const Outcome out = Simulate(c, 600);
    std::printf("%s: drift told %.1f ppm, lead within %.0f frames, %zu rate changes\n", c.name, out.lastDrift,
                out.worstLeadError, out.rateChanges);
    // A window that falls behind takes the lead with it, and the drift
    // measured over a stretch of it: only the rate is judged then.
    if (c.lagMs == 0) {
        EXPECT_LT(out.worstLeadError, kBlock / 2);
        ASSERT_FALSE(std::isnan(out.lastDrift));
        EXPECT_NEAR(out.lastDrift, c.driftPpm, 20);
    }
    if (c.driftPpm == 0) {
        EXPECT_TRUE(out.rateStayedNominal);
        EXPECT_EQ(out.rateChanges, 0u);
    } else if (std::abs(c.driftPpm) / 1e6 * kRate * 600 > kBlock) {
        // A drift that moves the lead by half a block in the ten minutes
        // is steered; a smaller one leaves the ring safe for longer.
        EXPECT_GT(out.rateChanges, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, RateMatcherTest,
    testing::Values(Cards{"one clock", 0, false, 2}, Cards{"one clock, capture in pairs", 0, true, 8},
                    Cards{"capture 10 ppm fast", 10, true, 8}, Cards{"capture 300 ppm fast", 300, true, 8},
                    Cards{"capture 300 ppm slow", -300, false, 2},
                    Cards{"capture 1000 ppm fast", 1000, false, 8},
                    Cards{"capture 1000 ppm slow", -1000, true, 8},
                    Cards{"capture 1000 ppm fast, started near the ring's end", 1000, false, 2, 3.8},
                    Cards{"one clock, a window that falls behind and catches up", 0, true, 2, 3, 40}),
    [](const testing::TestParamInfo<Cards>& p) {
        std::string name = p.param.name;
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A restart keeps the drift found and the loop's steering, which brings
// the fresh lead back to its target.
TEST(RateMatcherRestartTest, KeepsTheDriftAcrossARestart) {
    audio::RateMatcher matcher(48000);
    double taken = 0, handed = 3 * kBlock;
    const double blockSeconds = kBlock / (kRate * (1 + 500 / 1e6));
    double lastT = 0;
    for (int k = 0; k < 1500; ++k) {
        const double t = k * blockSeconds;
        taken += (t - lastT) * matcher.Rate();
        lastT = t;
        if (k == 1000) {
            ASSERT_TRUE(matcher.DriftPpm());
            matcher.Restart();
            handed = taken + 3 * kBlock;  // a fresh lead
            EXPECT_TRUE(matcher.DriftPpm());
        }
        matcher.Observe(static_cast<int64_t>(t * 1e6), handed - taken);
        handed += kBlock;
    }
    ASSERT_TRUE(matcher.DriftPpm() && matcher.TargetLead());
    EXPECT_NEAR(*matcher.DriftPpm(), 500, 20);
    EXPECT_NEAR(matcher.Lead(), *matcher.TargetLead(), kBlock / 2);
}

}  // namespace
}  // namespace vorlix
