// The filter without block edges beside the chain, on the same input: a
// steady tone's purity, a voice's level, the opposite sideband, the tuning.
#include "receiver/listening/clean_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "receiver/front_end/input_correction.h"
#include "receiver/sideband.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/speech_band.h"
#include "support/tone_purity.h"

namespace vorlix {
namespace {

using test::FakeDspHost;
using test::ToneAboveRest;

// The chain or the clean filter, fed block by block; the left channel of
// every block kept (both channels are checked equal on the way).
class Listener {
public:
    explicit Listener(bool clean) : clean_(clean) {}
    void Block(std::span<const int16_t> iq, int position) {
        std::copy(iq.begin(), iq.end(), state_->inSamples.begin());
        host_.tuning = static_cast<int16_t>(position);
        if (clean_) {
            filter_->Process(*state_, host_);
        } else {
            DSP(*state_, host_);
        }
        for (int i = 0; i < kBlockFrames; ++i) {
            ASSERT_EQ(state_->outSamples[2 * i], state_->outSamples[2 * i + 1]);
            audio.push_back(state_->outSamples[2 * i]);
        }
    }
    std::vector<double> audio;
    FakeDspHost host_;

private:
    bool clean_;
    std::unique_ptr<ReceiverState> state_ = std::make_unique<ReceiverState>();
    std::unique_ptr<CleanFilter> filter_ = std::make_unique<CleanFilter>();
};

// Both listeners on `blocks` blocks of a complex tone at `hz`, sideband
// and slider position as the user sees them.
struct Pair {
    Listener chain{false}, clean{true};
};
void ToneBlocks(Pair& pair, Sideband sideband, int slider, double hz, double amplitude, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        std::vector<int16_t> iq = test::ComplexTone(hz, amplitude, kBlockFrames, long{b} * kBlockFrames);
        if (sideband == Sideband::kUpper) MirrorBand(iq);
        pair.chain.Block(iq, ChainPosition(sideband, slider));
        pair.clean.Block(iq, ChainPosition(sideband, slider));
    }
}

// Frames from `first` on.
std::vector<double> From(const std::vector<double>& x, size_t first) {
    return {x.begin() + static_cast<long>(first), x.end()};
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// A steady tone on a carrier 6000 Hz up, 1000 Hz below it, and others
// across the band's width, from the slider's middle to its end. What is
// left beside the tone in the filter's audio is the output's own 16-bit
// rounding, some 86 dB down.
TEST(CleanFilterTest, SteadyToneStandsEightyDbAboveEverythingElse) {
    struct Row {
        int slider;
        double audioHz;
    };
    for (const Row row : {Row{1102, 1000.0}, Row{846, 123.4}, Row{300, 2210.7}, Row{1700, 1517.0}}) {
        SCOPED_TRACE(testing::Message() << "slider " << row.slider << ", " << row.audioHz << " Hz");
        Pair pair;
        // 0.78 of full scale at the output.
        ToneBlocks(pair, Sideband::kLower, row.slider, CarrierHz(row.slider) - row.audioHz, 18000, 40);
        const double chain = ToneAboveRest(From(pair.chain.audio, 4 * kBlockFrames), row.audioHz);
        const double clean = ToneAboveRest(From(pair.clean.audio, 4 * kBlockFrames), row.audioHz);
        std::printf("  slider %4d, %7.1f Hz: chain %.1f dB, clean %.1f dB\n", row.slider, row.audioHz, chain,
                    clean);
        EXPECT_LT(chain, 50.0) << "the chain's block edges are no longer heard: measure again";
        EXPECT_GE(clean, 80.0);
    }
}

// Speech on a carrier, long enough for words and pauses: the clean
// filter's level within 0.5 dB of the chain's.
TEST(CleanFilterTest, VoiceLevelAsTheChains) {
    for (const int slider : {1000, 123}) {
        SCOPED_TRACE(testing::Message() << "slider " << slider);
        test::TestBand band;
        band.AddSpeech(CarrierHz(slider), -12, 3 + slider);
        Pair pair;
        std::vector<int16_t> block(kBlockSamples);
        for (int b = 0; b < 23 * 20; ++b) {
            band.Next(block);
            pair.chain.Block(block, slider);
            pair.clean.Block(block, slider);
        }
        const double chain = test::Rms(pair.chain.audio);
        const double clean = test::Rms(pair.clean.audio);
        std::printf("  voice: chain %.2f, clean %.2f dB of full scale\n", Db(chain / 10000), Db(clean / 10000));
        ASSERT_GT(chain, 100.0);
        EXPECT_NEAR(Db(clean / chain), 0.0, 0.5);
    }
}

// A tone on the other side of the carrier, 300 Hz and more, or beyond
// the band's far edge, against the same tone heard 1000 Hz into the band.
TEST(CleanFilterTest, OppositeSidebandSixtyDbDown) {
    for (const Sideband sideband : {Sideband::kLower, Sideband::kUpper}) {
        constexpr int kSlider = 700;
        const double carrier = CarrierHz(sideband, kSlider);
        const double into = sideband == Sideband::kLower ? -1.0 : 1.0;  // into the heard band
        Pair heard;
        ToneBlocks(heard, sideband, kSlider, carrier + into * 1000, 16000, 8);
        const double reference = test::Rms(From(heard.clean.audio, 3 * kBlockFrames));
        for (const double away : {300.0, 350.0, 500.0, 1000.0, 2400.0, 6000.0, -2800.0, -4000.0}) {
            SCOPED_TRACE(testing::Message() << (sideband == Sideband::kLower ? "lower, " : "upper, ") << away
                                            << " Hz the other way");
            Pair pair;
            ToneBlocks(pair, sideband, kSlider, carrier - into * away, 16000, 8);
            const double chain = Db(test::Rms(From(pair.chain.audio, 3 * kBlockFrames)) / reference);
            const double clean = Db(test::Rms(From(pair.clean.audio, 3 * kBlockFrames)) / reference);
            std::printf("  %s, %6.0f Hz the other way: chain %.1f dB, clean %.1f dB\n",
                        sideband == Sideband::kLower ? "lower" : "upper", away, chain, clean);
            EXPECT_LE(clean, -60.0);
        }
    }
}

// At the slider's ends and in between, on both sidebands, a tone 1000 Hz
// into the band comes out at 1000 Hz as loud as from the chain, and clean;
// the display gets a spectrum, and the slider is read, once a block.
TEST(CleanFilterTest, SameTuningPositionsAsTheChain) {
    for (const Sideband sideband : {Sideband::kLower, Sideband::kUpper}) {
        for (const int slider : {0, 1, 846, 854, 1699, 1700}) {
            SCOPED_TRACE(testing::Message()
                         << (sideband == Sideband::kLower ? "lower" : "upper") << ", slider " << slider);
            const double into = sideband == Sideband::kLower ? -1.0 : 1.0;
            // About 1000 Hz, on a bin of the chain's transform, where the
            // chain's output is steady.
            const double audioHz = 86 * kBinHz;
            Pair pair;
            ToneBlocks(pair, sideband, slider, CarrierHz(sideband, slider) + into * audioHz, 16000, 6);
            const auto chain = From(pair.chain.audio, 3 * kBlockFrames);
            const auto clean = From(pair.clean.audio, 3 * kBlockFrames);
            const double chainLevel = test::ToneAmplitude(chain, audioHz);
            EXPECT_GT(chainLevel, 5000.0);
            EXPECT_NEAR(Db(test::ToneAmplitude(clean, audioHz) / chainLevel), 0.0, 0.1);
            EXPECT_GT(ToneAboveRest(clean, audioHz), 80.0);
            EXPECT_EQ(pair.clean.host_.tuningReads, 6);
            EXPECT_EQ(pair.clean.host_.spectra, 6);
        }
    }
}

// After Reset nothing of what came before is heard; without it, the
// filter's tail of a loud tone still is.
TEST(CleanFilterTest, ResetForgetsTheInput) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "not reset");
        auto state = std::make_unique<ReceiverState>();
        auto filter = std::make_unique<CleanFilter>();
        test::FakeDspHost host;
        host.tuning = 1102;
        const std::vector<int16_t> tone = test::ComplexTone(CarrierHz(1102) - 1000, 16000, kBlockFrames);
        std::copy(tone.begin(), tone.end(), state->inSamples.begin());
        filter->Process(*state, host);
        if (reset) filter->Reset();
        std::fill_n(state->inSamples.begin(), kBlockSamples, int16_t{0});
        filter->Process(*state, host);
        const bool silent = std::all_of(state->outSamples.begin(), state->outSamples.begin() + kBlockSamples,
                                        [](int16_t s) { return s == 0 || s == -1; });
        EXPECT_EQ(silent, reset);
    }
}

// The front end's correction is made on the way in: an offset at the
// carrier (slider 846, 0 Hz) is heard until the correction takes it off.
TEST(CleanFilterTest, TakesTheFrontEndsCorrection) {
    for (const bool corrected : {false, true}) {
        SCOPED_TRACE(corrected ? "corrected" : "as captured");
        auto state = std::make_unique<ReceiverState>();
        auto filter = std::make_unique<CleanFilter>();
        test::FakeDspHost host;
        host.tuning = 846;
        state->gain = 100.0;
        InputCorrection correction;
        correction.offset = {Ramp{300, 0}, Ramp{-200, 0}};
        for (int b = 0; b < 3; ++b) {
            for (int i = 0; i < kBlockFrames; ++i) {
                state->inSamples[2 * i] = 300;
                state->inSamples[2 * i + 1] = -200;
            }
            filter->Process(*state, host, corrected ? &correction : nullptr);
        }
        const std::span<const int16_t> out(state->outSamples.data(), kBlockSamples);
        const double level = test::Rms(test::Channel(out, 0));
        if (corrected) {
            EXPECT_LT(level, 1.0);
        } else {
            EXPECT_GT(level, 100.0);
        }
    }
}

// The display's spectrum: the transform of the last 4096 input frames,
// half-swapped as the chain's, whichever way round the filter holds its
// two blocks.
TEST(CleanFilterTest, SpectrumForTheDisplayIsTheLastTwoBlocks) {
    class KeepingHost : public test::FakeDspHost {
    public:
        void SpectrumReady(std::span<const float, kTransformSize> s) override {
            std::copy(s.begin(), s.end(), kept.begin());
        }
        std::array<float, kTransformSize> kept{};
    } host;
    host.tuning = 900;
    auto state = std::make_unique<ReceiverState>();
    auto filter = std::make_unique<CleanFilter>();
    test::TestBand band;
    band.AddTone(3000, -6);
    band.SetNoise(-30, 2);
    std::vector<int16_t> frames;
    for (int b = 0; b < 4; ++b) {
        band.Next(std::span(state->inSamples).first<kBlockSamples>());
        frames.insert(frames.end(), state->inSamples.begin(), state->inSamples.begin() + kBlockSamples);
        filter->Process(*state, host);
        if (b == 0) continue;
        SCOPED_TRACE(testing::Message() << "block " << b);
        // Entry j holds bin (j + 2048) mod 4096 of X[k] = sum x[n] e^(+2 pi i n k / 4096).
        const size_t first = frames.size() / 2 - kTransformSize;
        for (const int j : {0, 1, 2047, 2048, 2049, 1792, 1793, 3000, 4095}) {
            const int k = (j + kTransformSize / 2) % kTransformSize;
            double sum = 0;
            for (int n = 0; n < kTransformSize; ++n) {
                const double angle = 2 * M_PI *
                                     static_cast<double>((static_cast<long>(n) * k) % kTransformSize) /
                                     kTransformSize;
                sum += frames[2 * (first + n)] / 32768.0 * std::cos(angle) -
                       frames[2 * (first + n) + 1] / 32768.0 * std::sin(angle);
            }
            EXPECT_NEAR(host.kept[j], sum, 1e-3) << "entry " << j;
        }
    }
}

}  // namespace
}  // namespace vorlix
