// The front-end stage's loops give the same bits in every form, and the
// stage without options leaves the chain exactly as it is.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>

#include "receiver/dsp.h"
#include "receiver/front_end/front_end.h"
#include "receiver/front_end/input_correction.h"
#include "receiver/front_end/input_moments.h"
#include "support/recording_messages.h"

namespace vorlix {
namespace {

// Random blocks, with the extremes of the 16-bit range among them.
void Fill(ReceiverState& st, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int i = 0; i < kBlockSamples; ++i) st.inSamples[i] = static_cast<int16_t>(sample(random));
    for (const int i : {0, 1, 17, 2000, 4094, 4095})
        st.inSamples[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
    st.inSamples[33] = -32767;
}

TEST(FrontEndExact, EveryFormOfTheLoopsGivesThePlainBits) {
    const InputCorrection corrections[] = {
        {},
        {{Ramp{123.25, -0.001}, Ramp{-40.5, 0.02}}, Ramp{1.0123, 1e-6}, Ramp{-0.0456, -2e-7}},
        {{Ramp{-32768, 0}, Ramp{32767, 0}}, Ramp{1.9, 0}, Ramp{0.7, 0}},
    };
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        auto plain = std::make_unique<ReceiverState>();
        Fill(*plain, seed);
        const auto samples = std::span(plain->inSamples).first<kBlockSamples>();
        const BlockMeasure measured = MeasureBlockWith(DspLoops::kPlain, samples);
        for (const DspLoops loops : kAllDspLoops) {
            if (!LoopsAvailable(loops)) continue;
            SCOPED_TRACE(static_cast<int>(loops));
            EXPECT_EQ(MeasureBlockWith(loops, samples), measured);
            for (const InputCorrection& k : corrections) {
                auto st = std::make_unique<ReceiverState>();
                st->inSamples = plain->inSamples;
                ConvertCorrectedWith(loops, *st, k);
                auto reference = std::make_unique<ReceiverState>();
                reference->inSamples = plain->inSamples;
                ConvertCorrectedWith(DspLoops::kPlain, *reference, k);
                EXPECT_EQ(st->re1, reference->re1);
                EXPECT_EQ(st->im1, reference->im1);
            }
        }
    }
}

// With no offset and a = 1, b = 0 the corrected conversion is the chain's own.
TEST(FrontEndExact, TheIdentityCorrectionIsThePlainConversion) {
    auto a = std::make_unique<ReceiverState>();
    auto b = std::make_unique<ReceiverState>();
    Fill(*a, 5);
    b->inSamples = a->inSamples;
    ConvertInputWith(DspLoops::kPlain, *a);
    ConvertCorrectedWith(FastestLoops(), *b, InputCorrection{});
    EXPECT_EQ(a->re1, b->re1);
    EXPECT_EQ(a->im1, b->im1);
}

// The checks run on every block; without options the audio, the work
// arrays and the gain are DSP's alone, block after block.
TEST(FrontEndExact, WithoutOptionsTheChainIsUntouched) {
    auto plain = std::make_unique<ReceiverState>();
    auto staged = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = 1234;
    FrontEnd frontEnd;
    for (uint32_t block = 0; block < 60; ++block) {
        Fill(*plain, 100 + block);
        staged->inSamples = plain->inSamples;
        DSP(*plain, host);
        frontEnd.Process(*staged, host);
        ASSERT_EQ(staged->outSamples, plain->outSamples) << "block " << block;
        ASSERT_EQ(staged->re1, plain->re1);
        ASSERT_EQ(staged->im1, plain->im1);
        ASSERT_EQ(staged->gain, plain->gain);
    }
}

// The sums of a block are exact, whatever the samples.
TEST(FrontEndExact, BlockSumsAreExactAtFullScale) {
    auto st = std::make_unique<ReceiverState>();
    st->inSamples.fill(-32768);
    const BlockMeasure m = MeasureBlock(std::span(st->inSamples).first<kBlockSamples>());
    EXPECT_EQ(m.moments.sumII, 2048.0 * 32768 * 32768);
    EXPECT_EQ(m.moments.sumIQ, 2048.0 * 32768 * 32768);
    EXPECT_EQ(m.moments.sumI, -2048.0 * 32768);
    EXPECT_EQ(m.fullScaleI, 2048);
    EXPECT_EQ(m.fullScaleQ, 2048);
}

}  // namespace
}  // namespace vorlix
