// The chain against its plain form, written as the steps read: every array
// converted, transformed, swapped, cleared and sliced in full, with the
// plain transform. Every output sample and every entry of the record must
// agree to the bit after every block of a long, varied run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "fourier_reference.h"
#include "receiver/dsp.h"
#include "receiver/dsp_loops.h"
#include "support/recording_messages.h"

namespace vorlix {
namespace {

// The display's input, recorded to compare what each chain showed.
class SpectrumHost : public test::FakeDspHost {
public:
    void SpectrumReady(std::span<const float, kTransformSize> re1) override {
        std::copy(re1.begin(), re1.end(), spectrum.begin());
        ++spectra;
    }
    std::array<float, kTransformSize> spectrum{};
};

void PlainDsp(ReceiverState& st, SpectrumHost& host) {
    constexpr int kHalf = kTransformSize / 2;
    if (st.gain.value_or(0.0) < 1.0) st.gain = 1.0;
    for (int i = 0; i < kBlockFrames; ++i) {
        st.re1[i] = static_cast<float>(st.inSamples[2 * i] / 32768.0);
        st.im1[i] = static_cast<float>(st.inSamples[2 * i + 1] / 32768.0);
    }
    test::ReferenceFourier(kTransformSize, st.re1.data(), st.im1.data(), st.re2.data(), st.im2.data(), false);
    for (int i = 0; i < kHalf; ++i) {
        st.re1[i + kHalf] = st.re2[i];
        st.im1[i + kHalf] = st.im2[i];
    }
    for (int i = 0; i < kHalf; ++i) {
        st.re1[i] = st.re2[i + kHalf];
        st.im1[i] = st.im2[i + kHalf];
    }
    host.SpectrumReady(st.re1);
    st.re2.fill(0.0f);
    st.im2.fill(0.0f);
    const int s = SliceStart(host.TuningPosition());
    for (int k = 0; k < kSliceBins; ++k) {
        st.re2[k] = st.re1[s + k];
        st.im2[k] = st.im1[s + k];
    }
    test::ReferenceFourier(kTransformSize, st.re2.data(), st.im2.data(), st.re1.data(), st.im1.data(), true);
    const double gain = *st.gain;
    for (int i = 0; i < kBlockFrames; ++i) {
        float y = static_cast<float>(double{st.re1[i]} + st.im1[i]);
        y = static_cast<float>(y * gain);
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        st.re1[i] = y;
        const auto q = static_cast<int16_t>(std::floor(10000.0 * y));
        st.outSamples[2 * i] = q;
        st.outSamples[2 * i + 1] = q;
    }
}

template <size_t N>
testing::AssertionResult SameBits(const char* what, const std::array<float, N>& got,
                                  const std::array<float, N>& want) {
    for (size_t i = 0; i < N; ++i) {
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i])) {
            return testing::AssertionFailure()
                   << what << "[" << i << "]: got " << std::hexfloat << got[i] << " want " << want[i];
        }
    }
    return testing::AssertionSuccess();
}

// What the blocks of the run hold, by block number: every kind of input
// the chain meets, with changes between them, so that carried-over halves
// of one kind meet the next.
void FillBlock(int block, std::mt19937& rng, ReceiverState& st) {
    const int kind = (block / 7) % 6;
    std::normal_distribution<double> noise(0.0, kind == 1 ? 20000.0 : 300.0);
    for (int i = 0; i < kBlockFrames; ++i) {
        int16_t re = 0, im = 0;
        switch (kind) {
            case 0:  // silence: every value a zero, the signs alone differ
                break;
            case 1:  // loud noise, clipped
            case 2:  // quiet noise
                re = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
                im = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
                break;
            case 3: {  // a tone that sweeps through the band
                const double phase = 0.002 * block * i;
                re = static_cast<int16_t>(std::lround(9000 * std::cos(phase)));
                im = static_cast<int16_t>(std::lround(9000 * std::sin(phase)));
                break;
            }
            case 4:  // single-step values: results near zero
                re = static_cast<int16_t>(rng() % 3) - 1;
                im = static_cast<int16_t>(rng() % 3) - 1;
                break;
            default:  // full-scale extremes
                re = (rng() & 1) ? int16_t{-32768} : int16_t{32767};
                im = (rng() & 1) ? int16_t{-32768} : int16_t{32767};
                break;
        }
        st.inSamples[2 * static_cast<size_t>(i)] = re;
        st.inSamples[2 * static_cast<size_t>(i) + 1] = im;
    }
}

TEST(DspExact, ThousandsOfBlocksAgreeWithThePlainChainInEveryBit) {
    auto fast = std::make_unique<ReceiverState>();
    auto plain = std::make_unique<ReceiverState>();
    SpectrumHost fastHost, plainHost;
    std::mt19937 rng(12);
    constexpr int kBlocks = 2500;
    for (int block = 0; block < kBlocks; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        FillBlock(block, rng, *fast);
        plain->inSamples = fast->inSamples;
        // The tuning moves across its whole range, the gain now and then.
        const auto tuning = static_cast<int16_t>((block * 37) % (kTuningMax + 1));
        fastHost.tuning = plainHost.tuning = tuning;
        if (block % 50 == 25) fast->gain = plain->gain = 1.0 + (block % 400);
        DSP(*fast, fastHost);
        PlainDsp(*plain, plainHost);
        ASSERT_EQ(fast->outSamples, plain->outSamples);
        ASSERT_TRUE(SameBits("spectrum", fastHost.spectrum, plainHost.spectrum));
        ASSERT_TRUE(SameBits("re1", fast->re1, plain->re1));
        ASSERT_TRUE(SameBits("im1", fast->im1, plain->im1));
        ASSERT_TRUE(SameBits("re2", fast->re2, plain->re2));
        ASSERT_TRUE(SameBits("im2", fast->im2, plain->im2));
        ASSERT_EQ(fast->gain, plain->gain);
    }
    EXPECT_EQ(fastHost.tuningReads, kBlocks);
    EXPECT_EQ(fastHost.spectra, kBlocks);
}

// Each form of the chain's loops against the plain one, on blocks with
// every 16-bit sample and with sums that clip, land on, just beside and
// between the output's steps, at gains from 1 to the slider's top.
class DspLoopsExact : public testing::TestWithParam<DspLoops> {
protected:
    void SetUp() override {
        if (!LoopsAvailable(GetParam())) GTEST_SKIP() << "not available on this processor";
    }
};

TEST_P(DspLoopsExact, ConvertInputGivesThePlainBits) {
    auto got = std::make_unique<ReceiverState>();
    auto want = std::make_unique<ReceiverState>();
    for (int block = 0; block < 32; ++block) {
        // 32 blocks of 4096 samples cover every 16-bit value exactly once.
        for (int i = 0; i < kBlockSamples; ++i) {
            got->inSamples[static_cast<size_t>(i)] = static_cast<int16_t>(block * kBlockSamples + i - 32768);
        }
        want->inSamples = got->inSamples;
        ConvertInputWith(GetParam(), *got);
        ConvertInputWith(DspLoops::kPlain, *want);
        ASSERT_TRUE(SameBits("re1", got->re1, want->re1)) << "block " << block;
        ASSERT_TRUE(SameBits("im1", got->im1, want->im1)) << "block " << block;
    }
}

TEST_P(DspLoopsExact, WriteOutputGivesThePlainBits) {
    auto got = std::make_unique<ReceiverState>();
    auto want = std::make_unique<ReceiverState>();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-2.0f, 2.0f);
    std::uniform_int_distribution<int> step(-10001, 10001);
    for (const double gain : {1.0, 1.5, 10.0, 1000.0}) {
        for (int block = 0; block < 20; ++block) {
            for (int i = 0; i < kTransformSize; ++i) {
                const auto at = static_cast<size_t>(i);
                float re = wide(rng) / static_cast<float>(gain);
                if (i % 3 == 0) {
                    // On or a hair beside a step of the output.
                    re = std::nextafter(static_cast<float>(step(rng) / 10000.0 / gain),
                                        (i % 2 == 0) ? 2.0f : -2.0f);
                    if (i % 9 == 0) re = static_cast<float>(step(rng) / 10000.0);
                }
                got->re1[at] = re;
                got->im1[at] = (i % 5 == 0) ? ((i % 2 == 0) ? -0.0f : 0.0f) : wide(rng) * 1e-6f;
            }
            want->re1 = got->re1;
            want->im1 = got->im1;
            WriteOutputWith(GetParam(), *got, gain);
            WriteOutputWith(DspLoops::kPlain, *want, gain);
            ASSERT_TRUE(SameBits("re1", got->re1, want->re1)) << "gain " << gain;
            ASSERT_TRUE(SameBits("im1", got->im1, want->im1)) << "gain " << gain;
            ASSERT_EQ(got->outSamples, want->outSamples) << "gain " << gain;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DspLoopsExact, testing::ValuesIn(kAllDspLoops),
                         [](const testing::TestParamInfo<DspLoops>& param) {
                             switch (param.param) {
                                 case DspLoops::kPlain: return std::string("plain");
                                 case DspLoops::kSse2: return std::string("sse2");
                                 case DspLoops::kAvx512: return std::string("avx512");
                             }
                             return std::string("unknown");
                         });

}  // namespace
}  // namespace vorlix
