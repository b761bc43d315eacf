#include "tools/band/band_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include <random>

#include "receiver/dsp.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "tools/band/voice_stream.h"
#include "whole_voice.h"

namespace vorlix::band {
namespace {

// Level of the complex band at one frequency, as a fraction of full scale.
double BandLevel(std::span<const int16_t> iq, double hz) {
    std::complex<double> sum = 0;
    const size_t frames = iq.size() / 2;
    for (size_t n = 0; n < frames; ++n) {
        sum += std::complex<double>(iq[2 * n], iq[2 * n + 1]) *
               std::polar(1.0, -2 * M_PI * hz * static_cast<double>(n) / kRate);
    }
    return std::abs(sum) / static_cast<double>(frames) / 32767.0;
}

// Demodulates the band at tuning position v; returns the left channel of
// the last whole block.
std::vector<double> Receive(std::span<const int16_t> iq, int16_t v) {
    auto state = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = v;
    const size_t blocks = iq.size() / kBlockSamples;
    for (size_t b = 0; b < blocks; ++b) {
        std::copy_n(iq.begin() + static_cast<long>(b * kBlockSamples), kBlockSamples, state->inSamples.begin());
        DSP(*state, host);
    }
    return test::Channel(std::span<const int16_t>(state->outSamples.data(), kBlockSamples), 0);
}

std::vector<float> Sine(double hz, int rate, double seconds) {
    std::vector<float> s(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

TEST(Band, VoiceStationIsLowerSidebandOnly) {
    const int16_t v = 1100;
    const double carrier = CarrierHz(v);
    BandBuilder band;
    band.AddVoiceStation(carrier, Sine(703.125, kRate, 1.0), -6);
    const auto iq = band.Render(kRate);
    const double lower = BandLevel(iq, carrier - 703.125);
    // Peak-normalised: the switch-on transient of the test sine sets the peak.
    EXPECT_NEAR(lower, std::pow(10, -6 / 20.0), 0.05);
    EXPECT_LT(BandLevel(iq, carrier + 703.125), lower * 1e-3) << "upper sideband at least 60 dB down";

    const std::vector<double> heard = Receive(iq, v);
    EXPECT_GT(test::ToneAmplitude(heard, 703.125), 0.9 * std::sqrt(2.0) * test::Rms(heard));
}

TEST(Band, ToneStationCarrierAndNoiseLandWhereAsked) {
    BandBuilder band;
    band.AddToneStation(6000, 1000, -12);
    band.AddCarrier(-3000, -20);
    band.SetNoise(-40, 7);
    const auto iq = band.Render(kRate / 2);
    EXPECT_NEAR(BandLevel(iq, 5000), std::pow(10, -12 / 20.0), 0.005);
    EXPECT_NEAR(BandLevel(iq, -3000), 0.1, 0.005);
    EXPECT_LT(BandLevel(iq, 7000), 0.005);
    EXPECT_EQ(iq, band.Render(kRate / 2)) << "same arguments, same band";

    BandBuilder noise;
    noise.SetNoise(-20, 7);
    const auto n = noise.Render(kRate);
    double power = 0;
    for (const int16_t s : n) power += (s / 32767.0) * (s / 32767.0);
    EXPECT_NEAR(10 * std::log10(power / kRate), -20, 0.2);
}

TEST(Band, LoudBandsAreClippedAndCounted) {
    BandBuilder band;
    band.AddCarrier(1000, 0);
    band.AddCarrier(1500, 0);
    long clipped = -1;
    const auto iq = band.Render(4800, &clipped);
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(*std::max_element(iq.begin(), iq.end()), 32767);
    EXPECT_EQ(*std::min_element(iq.begin(), iq.end()), -32768);
}

// A band written block by block is the band rendered whole, bit for bit,
// whatever the block size: the noise goes on where it stopped and every
// voice repeats across block edges.
TEST(Band, BlocksOfAnySizeGiveTheSameBand) {
    BandBuilder band;
    band.AddVoiceStation(4000, Sine(703.125, kRate, 0.05), -6);
    band.AddVoiceStation(-9000, Sine(1200, kRate, 0.031), -3);
    band.AddToneStation(6000, 1000, -12);
    band.AddCarrier(-3000, -1);
    band.SetNoise(-30, 7);
    const long frames = 3 * kRate / 2 + 17;
    long clippedWhole = -1;
    std::vector<int16_t> whole;
    band.Render(
        frames, frames, [&](std::span<const int16_t> b) { whole.assign(b.begin(), b.end()); }, &clippedWhole);
    ASSERT_EQ(whole.size(), 2 * static_cast<size_t>(frames));
    EXPECT_GT(clippedWhole, 0) << "clipping is counted across blocks too";

    for (const long blockFrames : {1L, 4097L, kRenderBlockFrames}) {
        SCOPED_TRACE(blockFrames);
        std::vector<int16_t> joined;
        long blocks = 0;
        long clipped = -1;
        band.Render(
            frames, blockFrames,
            [&](std::span<const int16_t> b) {
                EXPECT_LE(b.size(), 2 * static_cast<size_t>(blockFrames));
                joined.insert(joined.end(), b.begin(), b.end());
                ++blocks;
            },
            &clipped);
        EXPECT_EQ(blocks, (frames + blockFrames - 1) / blockFrames);
        EXPECT_EQ(joined, whole);
        EXPECT_EQ(clipped, clippedWhole);
    }
}

// A band shorter than its voice needs only the start of the audio file:
// what VoiceFramesNeeded names gives the same band, bit for bit, as the
// whole audio, at any rate. The level is that of the part played: a voice
// that grows loud only after the band ends is still heard at its level.
TEST(Band, ShortBandNeedsOnlyTheStartOfALongVoice) {
    const long bandFrames = kRate / 4 + 3;
    for (const int rate : {8000, 22050, kRate, 96000}) {
        SCOPED_TRACE(rate);
        std::vector<float> voice = Sine(703.125, rate, 2.0);
        for (size_t i = 0; i < voice.size() / 2; ++i) voice[i] *= 0.1f;
        const auto needed = static_cast<size_t>(VoiceFramesNeeded(bandFrames, rate));
        ASSERT_LT(needed, voice.size() / 2);

        BandBuilder whole, start;
        whole.AddVoiceStation(5000, Resample(voice, rate, kRate), -6, bandFrames);
        start.AddVoiceStation(5000, Resample(std::span(voice).first(needed), rate, kRate), -6, bandFrames);
        const std::vector<int16_t> iq = whole.Render(bandFrames);
        EXPECT_EQ(start.Render(bandFrames), iq);
        EXPECT_EQ(whole.NaturalFrames(), bandFrames);
        double peak = 0;
        for (size_t n = 0; n < iq.size(); n += 2)
            peak = std::max(peak, std::hypot(static_cast<double>(iq[n]), static_cast<double>(iq[n + 1])));
        EXPECT_NEAR(peak / 32767, std::pow(10, -6 / 20.0), 0.01);
    }
}

std::vector<float> Noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> v(n);
    for (float& x : v) x = static_cast<float>(static_cast<int>(random() % 20001) - 10000) / 16384.0f;
    return v;
}

// Worked out a piece at a time, a voice's signal is bit for bit the one of
// the whole audio at once, at any rate, however the pieces fall, and from
// its beginning again after a rewind.
TEST(Band, AVoiceInPiecesIsTheWholeComputationBitForBit) {
    for (const int rate : {8000, 22050, kRate, 96000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> audio = Noise(static_cast<size_t>(rate / 3 + 17), 3);
        const reference::Analytic whole = reference::WholeVoice(audio, rate);
        ASSERT_FALSE(whole.re.empty());
        MemoryAudio source(audio, rate);
        VoiceStream stream(source, std::nullopt);
        for (const size_t piece : {size_t{1}, size_t{777}, size_t{1} << 20}) {
            stream.Rewind();
            std::vector<float> re, im, r(piece), i(piece);
            for (size_t n; (n = stream.Next(r, i)) > 0;) {
                re.insert(re.end(), r.begin(), r.begin() + static_cast<long>(n));
                im.insert(im.end(), i.begin(), i.begin() + static_cast<long>(n));
            }
            EXPECT_EQ(re, whole.re) << "pieces of " << piece;
            EXPECT_EQ(im, whole.im) << "pieces of " << piece;
        }
    }
}

// However a voice is kept between its repetitions (in memory, in a
// temporary file, or not at all and worked out again from its audio), the
// band is the same, bit for bit, with a voice that repeats part-way
// through a block and one cut short by the band's length.
TEST(Band, AVoiceKeptAnyWayGivesTheSameBand) {
    const auto build = [](long keep, bool spill, std::optional<long> bandFrames) {
        BandBuilder band;
        band.KeepVoicesUpTo(keep, spill);
        band.AddVoiceStation(4000, std::make_shared<MemoryAudio>(Noise(5000, 1), 22050), -6, bandFrames);
        band.AddVoiceStation(-9000, std::make_shared<MemoryAudio>(Noise(30000, 2), kRate), -3, bandFrames);
        band.SetNoise(-40, 7);
        return band;
    };
    for (const std::optional<long> bandFrames : {std::optional<long>{}, std::optional<long>{20000}}) {
        SCOPED_TRACE(bandFrames ? "band of 20000 frames" : "band of the longest voice");
        const BandBuilder inMemory = build(kKeptVoiceFrames, true, bandFrames);
        const long frames = bandFrames.value_or(3 * inMemory.NaturalFrames() + 5);
        const std::vector<int16_t> expected = inMemory.Render(frames);
        for (const bool spill : {true, false}) {
            SCOPED_TRACE(spill ? "in a temporary file" : "worked out again");
            const BandBuilder band = build(0, spill, bandFrames);
            EXPECT_EQ(band.NaturalFrames(), inMemory.NaturalFrames());
            std::vector<int16_t> joined;
            band.Render(frames, 4097,
                        [&](std::span<const int16_t> b) { joined.insert(joined.end(), b.begin(), b.end()); });
            EXPECT_EQ(joined, expected);
            EXPECT_EQ(band.Render(frames), expected) << "rendered a second time";
        }
    }
}

TEST(Band, ResampleKeepsPitchAndLevel) {
    const std::vector<float> in = Sine(1000, 22050, 0.5);
    const std::vector<float> out = Resample(in, 22050, kRate);
    ASSERT_EQ(out.size(), static_cast<size_t>(kRate / 2));
    std::vector<double> middle(out.begin() + 4800, out.end() - 4800);
    EXPECT_NEAR(test::ToneAmplitude(middle, 1000), 1.0, 0.01);
    EXPECT_NEAR(test::Rms(middle), 1 / std::sqrt(2.0), 0.01);
}

}  // namespace
}  // namespace vorlix::band
