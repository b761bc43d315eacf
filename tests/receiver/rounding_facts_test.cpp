// The three roundings the vector paths of the transform rely on, swept over
// a few million operands of every magnitude, subnormals and zeros included:
// - a sum, a difference or a product by a power of two of floats, rounded
//   once to single precision, equals the double result rounded to single
//   (53 >= 2 * 24 + 2 bits makes the double rounding innocuous);
// - the product of two floats is exact in double, so a fused multiply-add
//   of one product with another gives the bits of the two products and the
//   separate sum;
// (the third, that the inverse of a spectrum that is zero from n/16 on
// starts with four stages that only copy, has its test beside the pruned
// inverse's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace {

using Rng = std::mt19937;

// Any sign and mantissa; the biased exponent from 0 (zeros, subnormals) to
// 254, or, one time in four, within a few steps of the other operand's so
// that sums cancel and round in every way.
float Operand(Rng& rng, uint32_t near) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    uint32_t exponent = static_cast<uint32_t>(rng()) % 255;
    if ((bits & 0x300u) == 0 && near != 0) exponent = std::min<uint32_t>(254, near + (bits >> 29));
    return std::bit_cast<float>((bits & 0x807FFFFFu) | (exponent << 23));
}

uint32_t ExponentOf(float x) { return (std::bit_cast<uint32_t>(x) >> 23) & 0xFFu; }

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A few million operands each, quick enough for every run; set
// VORLIX_SWEEP_PAIRS (10^8, say) for a longer sweep by hand.
const int64_t kPairs = [] {
    const char* given = std::getenv("VORLIX_SWEEP_PAIRS");
    return given != nullptr ? std::atoll(given) : int64_t{3'000'000};
}();

TEST(RoundingFacts, SumsAndDifferencesOfFloatsRoundTheSameOnceAsThroughDouble) {
    Rng rng(1);
    for (int64_t i = 0; i < kPairs; ++i) {
        const float a = Operand(rng, 0);
        const float b = Operand(rng, ExponentOf(a));
        ASSERT_TRUE(SameBits(a + b, static_cast<float>(double{a} + double{b})))
            << std::hexfloat << a << " + " << b;
        ASSERT_TRUE(SameBits(a - b, static_cast<float>(double{a} - double{b})))
            << std::hexfloat << a << " - " << b;
    }
}

TEST(RoundingFacts, ScalingByOneOverAPowerOfTwoRoundsAsTheDivisionInDouble) {
    Rng rng(2);
    for (int64_t i = 0; i < kPairs; ++i) {
        const float x = Operand(rng, 0);
        const int32_t n = int32_t{2} << (i % 16);  // 2 .. 65536
        ASSERT_TRUE(SameBits(x * (1.0f / static_cast<float>(n)), static_cast<float>(double{x} / n)))
            << std::hexfloat << x << " / " << n;
    }
}

TEST(RoundingFacts, FusedTwiddleProductsGiveTheBitsOfTheSeparateOnes) {
    Rng rng(3);
    for (int64_t i = 0; i < kPairs; ++i) {
        const double wr = Operand(rng, 0);
        const double wi = Operand(rng, 0);
        const double xr = Operand(rng, 0);
        const double xi = Operand(rng, 0);
        // The product is exact: nothing is left over.
        ASSERT_EQ(std::fma(wr, xr, -(wr * xr)), 0.0) << std::hexfloat << wr << " * " << xr;
        const double re = wr * xr - wi * xi;
        const double im = wi * xr + wr * xi;
        ASSERT_TRUE(SameBits(std::fma(wr, xr, -(wi * xi)), re));
        ASSERT_TRUE(SameBits(std::fma(wi, xr, wr * xi), im));
        ASSERT_TRUE(SameBits(static_cast<float>(std::fma(wr, xr, -(wi * xi))), static_cast<float>(re)));
    }
}

}  // namespace
