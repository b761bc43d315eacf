// The play clock against simulated servers whose reports come as real ones
// do: a PipeWire graph that takes a period of the stream at once and says
// so only now and then, a PulseAudio sink whose accounts scatter a little,
// a server that starts late, one that stops reporting, one that runs dry.
#include "audio/pulse/play_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>

namespace vorlix {
namespace {

constexpr double kBytesPerSecond = 48000 * 4;
constexpr double kBytesPerMs = kBytesPerSecond / 1000;
constexpr int64_t kMs = 1000;

struct Server {
    std::string name;
    int periodFrames;      // taken at once; 0: taken as played
    double startDelayMs;   // from Start until the first byte is heard
    double scatterMs;      // of each account about the truth
    double reportEveryMs;  // mean time between accounts
    double reportAgeMs;    // how old an account is when it arrives
    double silentFromMs;   // no accounts from here on; <0: always accounts
    double rateError;      // of the server's clock against the system's
    double toleranceMs;    // how far the cursor may stray, and jump
};

// What the simulated server has played by `ms` after Start, and what it
// says it has: a graph reports the period it took as played already.
double Truth(const Server& s, double ms) {
    return std::max(0.0, (ms - s.startDelayMs) * (1 + s.rateError)) * kBytesPerMs;
}
double Account(const Server& s, double ms, double scatter) {
    if (ms < s.startDelayMs) return 0;
    if (s.periodFrames == 0) return std::max(0.0, Truth(s, ms) + scatter * kBytesPerMs);
    const double period = s.periodFrames * 4.0;
    return (std::floor(Truth(s, ms) / period) + 1) * period;
}

void PrintTo(const Server& s, std::ostream* out) { *out << s.name; }

class PlayClockTest : public testing::TestWithParam<Server> {};

// Once the first second has set the clock, the cursor stays within a few
// ms of the sound heard (a block is 42.7 ms), no further ahead of what the
// server has taken, and moves smoothly: by the time that passed, give or
// take that much. Periods beyond 2048 frames give coarser accounts.
TEST_P(PlayClockTest, FollowsTheSoundHeard) {
    const Server& s = GetParam();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> scatter(-s.scatterMs, s.scatterMs);
    std::exponential_distribution<double> gap(1 / s.reportEveryMs);
    audio::PlayClock clock(kBytesPerSecond);
    const int64_t start = 5'000'000;
    clock.Start(start);
    const auto handed = static_cast<int64_t>(1e9);
    double nextReport = gap(random);
    double worst = 0, previous = 0;
    for (double ms = 1; ms < 20000; ms += 1) {
        while (nextReport + s.reportAgeMs <= ms) {
            if (s.silentFromMs < 0 || nextReport < s.silentFromMs) {
                clock.Report(start + static_cast<int64_t>(nextReport * kMs),
                             Account(s, nextReport, scatter(random)));
            }
            nextReport += gap(random);
        }
        const auto heard = static_cast<double>(clock.Heard(start + static_cast<int64_t>(ms * kMs), handed));
        if (ms > 1500) {
            if (s.scatterMs == 0) {
                ASSERT_LE(heard, Account(s, ms, 0) + s.toleranceMs * kBytesPerMs)
                    << s.name << " at " << ms << " ms";
            }
            worst = std::max(worst, std::abs(heard - Truth(s, ms)) / kBytesPerMs);
            ASSERT_NEAR(heard - previous, kBytesPerMs, s.toleranceMs * kBytesPerMs)
                << s.name << " at " << ms << " ms, heard " << heard << " truth " << Truth(s, ms);
        }
        previous = heard;
    }
    std::printf("%s: the cursor within %.2f ms of the sound heard\n", s.name.c_str(), worst);
    EXPECT_LT(worst, s.toleranceMs) << s.name << ": the cursor strayed from the sound heard by up to " << worst
                                    << " ms";
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayClockTest,
                         testing::Values(Server{"PipeWire256", 256, 5, 0, 15, 2, -1, 0, 5},
                                         Server{"PipeWire1024", 1024, 21, 0, 25, 2, -1, 0, 5},
                                         Server{"PipeWire2048", 2048, 43, 0, 25, 2, -1, 0, 5},
                                         Server{"PipeWire2048StaleAccounts", 2048, 43, 0, 40, 220, -1, 0, 5},
                                         Server{"PipeWire4096", 4096, 85, 0, 25, 2, -1, 0, 10},
                                         Server{"PipeWire8192", 8192, 170, 0, 25, 2, -1, 0, 20},
                                         Server{"PipeWireSlowCard", 2048, 43, 0, 25, 2, -1, -2e-4, 5},
                                         Server{"PipeWireFastCard", 2048, 43, 0, 25, 2, -1, 2e-4, 5},
                                         Server{"PulseAudio", 0, 3, 1.5, 20, 1, -1, 0, 5},
                                         Server{"PulseAudioLateStart", 0, 60, 1.5, 20, 1, -1, 0, 5},
                                         Server{"NoAccountsAfterASecondAndAHalf", 1024, 21, 0, 25, 2, 1500, 0,
                                                5}),
                         [](const testing::TestParamInfo<Server>& param) { return param.param.name; });

// A server that ran dry has played all it was handed: the cursor waits at
// its end, where the overlap test sees that the ring ran out, and the
// clock, once started again, starts from nothing.
TEST(PlayClock, RunningDryStopsAtWhatWasHandedAndAStartBeginsAgain) {
    audio::PlayClock clock(kBytesPerSecond);
    clock.Start(0);
    EXPECT_EQ(clock.Heard(100 * kMs, 1'000'000), static_cast<int64_t>(100 * kBytesPerMs));
    EXPECT_EQ(clock.Heard(100 * kMs, 8192), 8192);
    EXPECT_EQ(clock.Heard(-5 * kMs, 8192), 0) << "before the start nothing is heard";
    clock.Report(50 * kMs, 4000);
    EXPECT_EQ(clock.Heard(50 * kMs, 1'000'000), 4000) << "never past what the server says it played";
    clock.Start(200 * kMs);
    clock.Report(150 * kMs, 1e6);  // made before the start: of the old stream
    EXPECT_EQ(clock.Heard(210 * kMs, 1'000'000), static_cast<int64_t>(10 * kBytesPerMs));
}

// A stream whose rate is changed goes on from where it stood, at the new
// rate: no jump of the cursor, and the reports still bound it.
TEST(PlayClock, ARateChangeGoesOnFromWhereItStood) {
    audio::PlayClock clock(kBytesPerSecond);
    clock.Start(0);
    const int64_t handed = 1'000'000'000;
    const int64_t before = clock.Heard(1000 * kMs, handed);
    clock.SetRate(1000 * kMs, kBytesPerSecond * 1.001);
    EXPECT_EQ(clock.Heard(1000 * kMs, handed), before);
    EXPECT_NEAR(static_cast<double>(clock.Heard(2000 * kMs, handed) - before), kBytesPerSecond * 1.001, 1);
    clock.Report(2000 * kMs, static_cast<double>(before) + kBytesPerSecond);
    EXPECT_NEAR(static_cast<double>(clock.Heard(2000 * kMs, handed) - before), kBytesPerSecond, 1);
}

}  // namespace
}  // namespace vorlix
