// The signal level on the clean filter's audio against the passband's
// power worked out apart from it, by a plain DFT of the same input.
#include "receiver/listening/signal_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "receiver/listening/clean_filter.h"
#include "support/recording_messages.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

constexpr int kSlider = 1102;
constexpr int kBlocks = 9;
// The blocks read: 1..8, whose audio came from input frames 1024 ..
// 17407, the filter being 1024 frames late.
constexpr int kFirstRead = 1;
constexpr size_t kFirstFrame = kFirstRead * kBlockFrames - kCleanFilterDelayFrames;
constexpr size_t kFrames = (kBlocks - kFirstRead) * kBlockFrames;

// Power of the input frames [first, first + n) within the band heard at
// the slider's position, in dBFS: the DFT of those frames at every one of
// its own bins that lies in the band, by Parseval.
double BandPowerByDft(const std::vector<std::complex<double>>& z, size_t first, size_t n) {
    const double carrier = CarrierHz(kSlider);
    const double low = carrier - (kSliceBins - 0.5) * kBinHz, high = carrier + 0.5 * kBinHz;
    const double spacing = 48000.0 / static_cast<double>(n);
    double sum = 0;
    for (double j = std::ceil(low / spacing); j * spacing < high; ++j) {
        const std::complex<double> turn = std::polar(1.0, -2 * M_PI * j / static_cast<double>(n));
        std::complex<double> rotor = 1, x = 0;
        for (size_t i = 0; i < n; ++i) {
            x += z[first + i] * rotor;
            rotor *= turn;
        }
        sum += std::norm(x);
    }
    return 10 * std::log10(sum / (static_cast<double>(n) * static_cast<double>(n)));
}

struct Reading {
    double meter;  // mean power of the blocks read, dBFS
    double dft;
};

Reading Measure(test::TestBand& band) {
    auto state = std::make_unique<ReceiverState>();
    auto filter = std::make_unique<CleanFilter>();
    test::FakeDspHost host;
    host.tuning = kSlider;
    std::vector<std::complex<double>> input;
    double power = 0;
    for (int b = 0; b < kBlocks; ++b) {
        band.Next(std::span(state->inSamples).first<kBlockSamples>());
        for (int i = 0; i < kBlockFrames; ++i) {
            input.emplace_back(state->inSamples[2 * i] / 32768.0, state->inSamples[2 * i + 1] / 32768.0);
        }
        filter->Filter(*state, host);
        const double dbfs = PassbandDbfs(std::span(state->re1).first<kBlockFrames>(),
                                         std::span(state->im1).first<kBlockFrames>());
        if (b >= kFirstRead) power += std::pow(10.0, dbfs / 10);
    }
    return {10 * std::log10(power / (kBlocks - kFirstRead)), BandPowerByDft(input, kFirstFrame, kFrames)};
}

// A tone in the band from 0 down to -100 dBFS over a little noise, and
// noise alone: the meter within 1 dB of the DFT's power.
TEST(SignalLevelTest, PassbandPowerAsADftFindsIt) {
    const double toneHz = CarrierHz(kSlider) - 1234.5;
    for (int db = 0; db >= -100; db -= 10) {
        SCOPED_TRACE(testing::Message() << "tone at " << db << " dBFS");
        test::TestBand band;
        band.AddTone(toneHz, db);
        band.SetNoise(-96, 5);  // about -109 dBFS in the band
        const Reading r = Measure(band);
        std::printf("  tone %4d dBFS: meter %8.2f, DFT %8.2f dBFS\n", db, r.meter, r.dft);
        EXPECT_NEAR(r.meter, r.dft, 1.0);
        EXPECT_NEAR(r.dft, db, db > -90 ? 0.1 : 3.0) << "the band is not what the test meant";
    }
    for (const double noise : {-20.0, -60.0}) {
        SCOPED_TRACE(testing::Message() << "noise at " << noise << " dBFS");
        test::TestBand band;
        band.SetNoise(noise, 6);
        const Reading r = Measure(band);
        std::printf("  noise %4.0f dBFS: meter %8.2f, DFT %8.2f dBFS\n", noise, r.meter, r.dft);
        EXPECT_NEAR(r.meter, r.dft, 1.0);
    }
}

TEST(SignalLevelTest, SilenceReadsTheFloor) {
    const std::array<float, kBlockFrames> zero{};
    EXPECT_EQ(PassbandDbfs(zero, zero), kSilentDbfs);
}

TEST(SignalLevelTest, SUnitsSixDbAUnit) {
    struct Row {
        double dbfs;
        double units;
        const char* text;
    };
    constexpr double kS9 = -73;
    for (const Row row : {Row{-73, 9, "S9"}, Row{-79, 8, "S8"}, Row{-74, 9 - 1 / 6.0, "S8"}, Row{-121, 1, "S1"},
                          Row{-127, 0, "S0"}, Row{-150, 0, "S0"}, Row{-72.6, 9 + 0.4 / 6, "S9"},
                          Row{-61, 11, "S9+12"}, Row{-20.2, 9 + 52.8 / 6, "S9+53"}}) {
        SCOPED_TRACE(row.dbfs);
        EXPECT_NEAR(SUnits(row.dbfs, kS9), row.units, 1e-9);
        EXPECT_EQ(SMeterText(row.dbfs, kS9), row.text);
    }
}

}  // namespace
}  // namespace vorlix
