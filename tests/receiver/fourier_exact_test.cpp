// Every path of the transform against the plainly written one, bit for bit,
// for every size and both directions, on inputs chosen to stress rounding:
// tiny and subnormal values, signed zeros, wide exponent ranges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fourier_reference.h"
#include "receiver/fourier/fourier_lib.h"
#include "receiver/fourier/fourier_paths.h"
#include "receiver/fourier/fourier_pruned.h"
#include "support/recording_messages.h"

namespace vorlix::FourierLib {

// Lets gtest show a FourierPath parameter by its PathName in failure output and traces instead of
// as raw bytes.
void PrintTo(FourierPath path, std::ostream* os) { *os << PathName(path); }

namespace {

using Rng = std::mt19937;

// A float from random bits: any sign and mantissa, the biased exponent
// drawn from [lowExp, highExp] (0 gives zeros and subnormals).
float RandomBits(Rng& rng, uint32_t lowExp, uint32_t highExp) {
    // The low 23 bits of this draw give the mantissa and bit 31 the sign; the mask drops bits 23
    // to 30, which the shifted exponent then fills.
    const uint32_t bits = static_cast<uint32_t>(rng());
    // For example, highExp 127 + 40 allows magnitudes up to just under 2^41, and lowExp 1 keeps
    // every value normal.
    const uint32_t exponent = std::uniform_int_distribution<uint32_t>(lowExp, highExp)(rng);
    return std::bit_cast<float>((bits & 0x807FFFFFu) | (exponent << 23));
}

// Pairs the label shown in SCOPED_TRACE with the generator that draws each input entry.
struct InputKind {
    const char* name;
    std::function<float(Rng&)> draw;
};

const std::vector<InputKind>& InputKinds() {
    // Built once, on the first call. The position of each kind in this list feeds the random
    // seeds, so reordering the list changes every test's inputs.
    static const std::vector<InputKind> kinds{
        {"uniform", [](Rng& r) { return std::uniform_real_distribution<float>(-1, 1)(r); }},
        {"16-bit samples",
         [](Rng& r) {
             const int sample = std::uniform_int_distribution<int>(-32768, 32767)(r);
             // A 16-bit integer divided by a power of two is exact in float, so these are the
             // values the receiver feeds the transform, from -1 up to 32767/32768.
             return static_cast<float>(sample / 32768.0);
         }},
        // Products that are exact in double but not in single precision.
        {"wide exponents", [](Rng& r) { return RandomBits(r, 1, 127 + 40); }},
        {"tiny and subnormal", [](Rng& r) { return RandomBits(r, 0, 6); }},
        // Every value of every stage a zero: the signs alone tell whether
        // each product and sum took the same path.
        {"signed zeros", [](Rng& r) { return (r() & 1) ? -0.0f : 0.0f; }},
        {"sparse",
         [](Rng& r) {
             const uint32_t pick = static_cast<uint32_t>(r());
             // The low four bits make 15 of every 16 entries a zero, and bit 4 picks its sign
             // independently of that choice.
             if (pick % 16 != 0) return (pick & 16) ? -0.0f : 0.0f;
             return RandomBits(r, 0, 127);
         }},
        {"infinities",
         [](Rng& r) {
             const uint32_t pick = static_cast<uint32_t>(r());
             // About one entry in 64 is infinite, with the sign taken from bit 6, so sums of
             // opposite infinities can produce NaNs.
             if (pick % 64 == 0) return (pick & 64) ? -INFINITY : INFINITY;
             return std::uniform_real_distribution<float>(-1, 1)(r);
         }},
    };
    return kinds;
}

// Bits agree, except that any NaN matches any NaN: which NaN an operation
// passes on is not part of the result.
bool SameBits(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Checks entries [0, n) of got against want; reports the first difference.
testing::AssertionResult SameArray(const float* got, const float* want, int32_t n) {
    // Stops at the first mismatch, so a failure reports a single entry rather than flooding the
    // log.
    for (int32_t i = 0; i < n; ++i) {
        if (!SameBits(got[i], want[i])) {
            return testing::AssertionFailure()
                   << "entry " << i << ": got " << std::hexfloat << got[i] << " want " << want[i];
        }
    }
    return testing::AssertionSuccess();
}

// Arrays one float past an aligned start, with sentinels past the count.
struct Arrays {
    // Four vectors: real and imaginary input, then real and imaginary output. Each holds count + 4
    // floats, which leaves one guard entry before the pointers handed out and three after the
    // count.
    explicit Arrays(int32_t count) : storage(4, std::vector<float>(static_cast<size_t>(count) + 4)) {}
    float* in(int c) { return storage[c].data() + 1; }
    float* out(int c) { return storage[2 + c].data() + 1; }
    std::vector<std::vector<float>> storage;
};

// Outputs are prefilled with this value, so a write outside [0, n) shows up in the guard checks.
constexpr float kSentinel = -123.5f;

class FourierExact : public testing::TestWithParam<FourierPath> {
protected:
    void SetUp() override {
        // A path the processor cannot run is skipped rather than failed.
        if (!PathAvailable(GetParam())) {
            GTEST_SKIP() << PathName(GetParam()) << " is not available on this processor";
        }
    }
};

TEST_P(FourierExact, EverySizeBothDirectionsEveryInputKind) {
    for (size_t kindIndex = 0; kindIndex < InputKinds().size(); ++kindIndex) {
        const InputKind& kind = InputKinds()[kindIndex];
        // Sizes from 2 up to 65536, every power of two.
        for (int32_t bits = 1; bits <= 16; ++bits) {
            const int32_t n = int32_t{1} << bits;
            // Seeded from the size and the kind, so each case draws the same inputs on every run.
            Rng rng(static_cast<uint32_t>(bits * 977 + kindIndex));
            Arrays a(n);
            for (int c = 0; c < 2; ++c) {
                // The guard entries are filled too, and the whole vector is snapshotted below, so
                // a write anywhere in an input vector is caught.
                for (auto& v : a.storage[c]) v = kind.draw(rng);
            }
            const std::vector<std::vector<float>> inputs(a.storage.begin(), a.storage.begin() + 2);
            for (const bool inverse : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << kind.name << ", N = " << n << (inverse ? ", inverse" : ", forward"));
                std::vector<float> wantRe(static_cast<size_t>(n)), wantIm(static_cast<size_t>(n));
                test::ReferenceFourier(n, a.in(0), a.in(1), wantRe.data(), wantIm.data(), inverse);
                for (int c = 0; c < 2; ++c) {
                    // Refilled for each direction, because the previous direction's call wrote
                    // these arrays.
                    std::fill(a.storage[2 + c].begin(), a.storage[2 + c].end(), kSentinel);
                }
                TransformWith(GetParam(), n, a.in(0), a.in(1), a.out(0), a.out(1), inverse);
                ASSERT_TRUE(SameArray(a.out(0), wantRe.data(), n)) << "real parts";
                ASSERT_TRUE(SameArray(a.out(1), wantIm.data(), n)) << "imaginary parts";
                for (int c = 0; c < 2; ++c) {
                    // Compares whole vectors, guard entries included, against the copy taken
                    // before either direction ran.
                    EXPECT_EQ(a.storage[c], inputs[c]) << "input changed";
                    EXPECT_EQ(a.storage[2 + c][0], kSentinel) << "entry before the output";
                    EXPECT_EQ(a.out(c)[n], kSentinel) << "entry past the count";
                    EXPECT_EQ(a.out(c)[n + 1], kSentinel) << "entry past the count";
                }
            }
        }
    }
}

// The pruned inverse of a spectrum that is +0 from n/16 on: the bits of
// the full inverse, zeros' signs included.
TEST_P(FourierExact, InverseOfLowBinsEveryInputKind) {
    for (size_t kindIndex = 0; kindIndex < InputKinds().size(); ++kindIndex) {
        const InputKind& kind = InputKinds()[kindIndex];
        // Starts at 32 so that n / 16 is at least 2 nonzero bins.
        for (int32_t bits = 5; bits <= 16; ++bits) {
            const int32_t n = int32_t{1} << bits;
            SCOPED_TRACE(testing::Message() << kind.name << ", N = " << n);
            Rng rng(static_cast<uint32_t>(bits * 131 + kindIndex));
            Arrays a(n);
            for (int c = 0; c < 2; ++c) {
                // The whole input, guards included, is set to +0 first; only the first n / 16
                // entries are then drawn, for example 2 when n is 32.
                std::fill(a.storage[c].begin(), a.storage[c].end(), 0.0f);
                for (int32_t i = 0; i < n / 16; ++i) a.in(c)[i] = kind.draw(rng);
                std::fill(a.storage[2 + c].begin(), a.storage[2 + c].end(), kSentinel);
            }
            std::vector<float> wantRe(static_cast<size_t>(n)), wantIm(static_cast<size_t>(n));
            // The full reference inverse, run on the same arrays with their +0 tail, is the bit
            // pattern the pruned form must reproduce.
            test::ReferenceFourier(n, a.in(0), a.in(1), wantRe.data(), wantIm.data(), true);
            InverseOfLowBinsWith(GetParam(), n, a.in(0), a.in(1), a.out(0), a.out(1));
            ASSERT_TRUE(SameArray(a.out(0), wantRe.data(), n)) << "real parts";
            ASSERT_TRUE(SameArray(a.out(1), wantIm.data(), n)) << "imaginary parts";
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(a.storage[2 + c][0], kSentinel) << "entry before the output";
                EXPECT_EQ(a.out(c)[n], kSentinel) << "entry past the count";
            }
        }
    }
}

// Test names come from PathName, so each path's name must be distinct and valid as a gtest name.
INSTANTIATE_TEST_SUITE_P(Paths, FourierExact, testing::ValuesIn(kAllFourierPaths),
                         [](const testing::TestParamInfo<FourierPath>& param) {
                             return std::string(PathName(param.param));
                         });

// Goes through the public entry, which chooses the path itself, to check that the chosen path
// matches the reference and reports nothing.
TEST(FourierExactEntry, FourierMatchesTheReferenceOnTheChosenPath) {
    for (const int32_t n : {2, 64, 4096, 65536}) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "N = " << n << (inverse ? ", inverse" : ", forward"));
            Rng rng(static_cast<uint32_t>(n));
            Arrays a(n);
            for (int c = 0; c < 2; ++c) {
                // Exponents from 0 to 127 + 20 mix zeros and subnormals with values up to about
                // 2^21.
                for (auto& v : a.storage[c]) v = RandomBits(rng, 0, 127 + 20);
            }
            std::vector<float> wantRe(static_cast<size_t>(n)), wantIm(static_cast<size_t>(n));
            test::ReferenceFourier(n, a.in(0), a.in(1), wantRe.data(), wantIm.data(), inverse);
            test::RecordingMessages messages;
            Fourier(n, a.in(0), a.in(1), a.out(0), a.out(1), inverse, messages);
            // Any message recorded during the call fails the case, even when the numbers match.
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_TRUE(SameArray(a.out(0), wantRe.data(), n)) << "real parts";
            EXPECT_TRUE(SameArray(a.out(1), wantIm.data(), n)) << "imaginary parts";
        }
    }
}

}  // namespace
}  // namespace vorlix::FourierLib
