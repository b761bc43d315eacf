// --iq-balance on bands whose second-order statistics are not those of a
// band of stations and noise: real signals on one channel or on both, an
// AM station at 0 Hz. Beside a strong station, the option must never make
// its image worse, and the input checks must not recommend it where the
// front end is balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/front_end/front_end.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

using test::TestBand;

constexpr double kBlocksPerSecond = 48000.0 / kBlockFrames;
constexpr double kTwoPi = 2 * std::numbers::pi;

// The station: a tone at +7781.25 Hz, heard at tuning 1221 as 1007.8 Hz;
// its image at tuning 574 as 1406.25 Hz.
constexpr int16_t kToneTuning = 1221;
constexpr int16_t kImageTuning = 1795 - kToneTuning;
const double kToneAudioHz = 43 * 23.4375;
const double kImageAudioHz = 60 * 23.4375;

double Amplitude(double dbfs) { return 32767 * std::pow(10.0, dbfs / 20); }

TestBand Station(const IqError& error) {
    return test::StrongTone(CarrierHz(kToneTuning) - kToneAudioHz, error);
}

// What the chain made of each second from `from` to `to` (re1 before its
// rounding to 16 bits), and every notice told on the way.
struct Run {
    std::vector<std::vector<double>> seconds;
    std::vector<std::string> told;
};

Run Listen(TestBand band, const FrontEndOptions& options, int16_t tuning, int from, int to) {
    auto state = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = tuning;
    FrontEnd frontEnd(options);
    Run run;
    const int end = static_cast<int>(to * kBlocksPerSecond);
    for (int b = 0; b < end; ++b) {
        band.Next(std::span(state->inSamples).first<kBlockSamples>());
        for (const std::string& text : frontEnd.Process(*state, host)) run.told.push_back(text);
        const int second = static_cast<int>(b / kBlocksPerSecond);
        if (second < from) continue;
        if (run.seconds.size() <= static_cast<size_t>(second - from)) run.seconds.emplace_back();
        run.seconds.back().insert(run.seconds.back().end(), state->re1.begin(),
                                  state->re1.begin() + kBlockFrames);
    }
    return run;
}

// Station over image, in dB, in the worst whole second from `from` to `to`.
struct Rejection {
    double worstDb;
    std::vector<std::string> told;
};

Rejection ImageRejection(const TestBand& band, const FrontEndOptions& options, int from, int to) {
    const Run station = Listen(band, options, kToneTuning, from, to);
    const Run image = Listen(band, options, kImageTuning, from, to);
    double worst = INFINITY;
    // The last second may be cut short by the block boundary: only whole ones count.
    for (size_t s = 0; s < static_cast<size_t>(to - from); ++s) {
        worst = std::min(worst, 20 * std::log10(test::ToneAmplitude(station.seconds[s], kToneAudioHz) /
                                                test::ToneAmplitude(image.seconds[s], kImageAudioHz)));
    }
    return {worst, station.told};
}

// Signals picked up after the front end (real: I only, or the same on I
// and Q) or on the air (an AM station whose carrier sits at 0 Hz).
TestBand::Signal RealTone(double hz, double dbfs) {
    return [=](int64_t f) {
        return std::complex<double>(Amplitude(dbfs) * std::cos(kTwoPi * hz * static_cast<double>(f) / 48000),
                                    0);
    };
}
// Each copy of the band starts the noise afresh: the runs with and
// without the option hear the same.
TestBand::Signal RealNoise(double dbfs) {
    return [random = test::Random(77), dbfs](int64_t) mutable {
        return std::complex<double>(Amplitude(dbfs) * random.Gaussian(), 0);
    };
}
TestBand::Signal RealSquare(double dbfs) {
    return [=](int64_t f) { return std::complex<double>(f % 48 < 24 ? Amplitude(dbfs) : -Amplitude(dbfs), 0); };
}
TestBand::Signal Hum(double dbfs) {
    return [=](int64_t f) {
        const double t = static_cast<double>(f) / 48000;
        const double h = Amplitude(dbfs) * (std::cos(kTwoPi * 50 * t) + 0.3 * std::cos(kTwoPi * 150 * t + 1));
        return std::complex<double>(h, h);
    };
}
// A carrier at 24 % of full scale, at 30 degrees, modulated 70 % by two
// tones; silent from `offAt` seconds on.
TestBand::Signal AmAtZero(double offAt = INFINITY) {
    return [=](int64_t f) {
        const double t = static_cast<double>(f) / 48000;
        if (t >= offAt) return std::complex<double>(0);
        const double m = 0.4 * std::cos(kTwoPi * 400 * t) + 0.3 * std::cos(kTwoPi * 1300 * t + 1);
        return std::polar(0.24 * 32768 * (1 + m), std::numbers::pi / 6);
    };
}

struct Row {
    const char* name;
    IqError error;
    std::function<void(TestBand&)> add;
    int from = 10, to = 11;  // the seconds judged
};

const Row kRows[] = {
    {"a real 3 kHz tone on I only, -9 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(RealTone(3000, -9)); }},
    {"a real 3 kHz tone on I only, -27 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(RealTone(3000, -27)); }},
    {"real noise on I only, -25 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(RealNoise(-25)); }},
    {"a real 1 kHz square wave, -10 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(RealSquare(-10)); }},
    {"an AM station centred at 0 Hz", {}, [](TestBand& b) { b.AddOnAir(AmAtZero()); }},
    {"50 Hz hum on both channels, -30 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(Hum(-30)); }},
    {"50 Hz hum on both channels, -40 dBFS", {}, [](TestBand& b) { b.AddAfterFrontEnd(Hum(-40)); }},
    {"an AM station switching off after 10 s", {}, [](TestBand& b) { b.AddOnAir(AmAtZero(10)); }, 10, 15},
    {"a real 3 kHz tone, a real 1 dB/3 degree error",
     {1, 3},
     [](TestBand& b) { b.AddAfterFrontEnd(RealTone(3000, -9)); }},
};

TEST(IqBalanceBands, NeverMakesAnImageWorseNorIsRecommendedOnABalancedFrontEnd) {
    FrontEndOptions follow;
    follow.iqBalance = IqBalanceMode::kFollow;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TestBand band = Station(row.error);
        row.add(band);
        const Rejection without = ImageRejection(band, {}, row.from, row.to);
        const Rejection with = ImageRejection(band, follow, row.from, row.to);
        std::printf(
            "%-48s image rejection %5.1f dB without, %5.1f dB with --iq-balance (worst second %d-%d s)\n",
            row.name, without.worstDb, with.worstDb, row.from, row.to);
        EXPECT_GE(with.worstDb, without.worstDb - 1);
        const auto recommends = std::any_of(without.told.begin(), without.told.end(), [](const std::string& t) {
            return t.find("--iq-balance corrects it") != std::string::npos;
        });
        EXPECT_EQ(recommends, row.error != IqError{});
        for (const std::string& text : without.told) std::printf("    told: %s\n", text.c_str());
    }
}

}  // namespace
}  // namespace vorlix
