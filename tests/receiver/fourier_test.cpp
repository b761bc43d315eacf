/*
 * Checks FourierLib::Fourier against hand-worked small cases, pure tones, a long-double direct DFT
 * and forward-then-inverse round trips. It also checks its handling of invalid sizes and its
 * power-of-two and bit helpers. Each call records its messages in a RecordingMessages, so valid
 * sizes must leave that record empty and invalid ones must leave exactly one error.
 */
#include "receiver/fourier/fourier_lib.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "support/recording_messages.h"

namespace vorlix::FourierLib {
namespace {

using test::RecordingMessages;

// Real and imaginary parts are kept in separate vectors of equal length, as Fourier takes them.
struct Signal {
    explicit Signal(size_t n, float fill = 0.0f) : re(n, fill), im(n, fill) {}
    std::vector<float> re, im;
};

// The output is sized like the input, so n must not exceed in.re.size().
Signal Transform(const Signal& in, int32_t n, bool inverse) {
    Signal out(in.re.size());
    RecordingMessages messages;
    Fourier(n, in.re.data(), in.im.data(), out.re.data(), out.im.data(), inverse, messages);
    EXPECT_TRUE(messages.shown.empty());
    return out;
}

// Forward gives X0 = x0 + x1 = 4 + 3i and X1 = x0 − x1 = 2 − i. Inverse also divides by 2, giving
// 2 + 1.5i and 1 − 0.5i.
TEST(Fourier, TwoPointsForwardAndInverse) {
    Signal x(2);
    x.re = {3, 1};
    x.im = {1, 2};
    const Signal f = Transform(x, 2, false);
    EXPECT_EQ(f.re, (std::vector<float>{4, 2}));
    EXPECT_EQ(f.im, (std::vector<float>{3, -1}));
    const Signal b = Transform(x, 2, true);
    EXPECT_EQ(b.re, (std::vector<float>{2, 1}));
    EXPECT_EQ(b.im, (std::vector<float>{1.5f, -0.5f}));
}

// An impulse at index 1 transforms to 1, i, −1, −i. bit_cast compares bit patterns, so even the
// residues beside the exact values must match bit for bit.
TEST(Fourier, FourPointsExactBits) {
    // The 2^-24 comes from alpha of the span-4 stage, 1 - 2^-24 in single precision.
    Signal x(4);
    x.re = {0, 1, 0, 0};
    const Signal f = Transform(x, 4, false);
    const float tiny = std::ldexp(1.0f, -24);
    const std::vector<float> re{1, tiny, -1, -tiny};
    const std::vector<float> im{0, 1, 0, -1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(f.re[i]), std::bit_cast<uint32_t>(re[i])) << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(f.im[i]), std::bit_cast<uint32_t>(im[i])) << i;
    }
}

// With the positive-exponent forward, e^{+2πi·i/N} sums with e^{+2πi·ik/N} to N only where k + 1 ≡
// 0 (mod N), that is in bin N − 1 = 4095.
TEST(Fourier, PositiveToneLandsInTopBin) {
    const int n = 4096;
    Signal x(n);
    for (int i = 0; i < n; ++i) {
        x.re[i] = static_cast<float>(std::cos(2 * M_PI * i / n));
        x.im[i] = static_cast<float>(std::sin(2 * M_PI * i / n));
    }
    const Signal f = Transform(x, n, false);
    EXPECT_NEAR(f.re[n - 1], 4096.0, 0.01);
    EXPECT_NEAR(f.im[n - 1], 0.0, 0.01);
    for (int k = 0; k < n - 1; ++k) {
        ASSERT_LT(std::hypot(f.re[k], f.im[k]), 0.003) << "bin " << k;
    }
}

// cos is half of e^{+} and half of e^{−} at 3 cycles, so bins 3 and 16 − 3 = 13 each get 16/2 = 8.
TEST(Fourier, RealCosineOfThreeBins) {
    Signal x(16);
    for (int i = 0; i < 16; ++i) x.re[i] = static_cast<float>(std::cos(2 * M_PI * 3 * i / 16));
    const Signal f = Transform(x, 16, false);
    for (int k = 0; k < 16; ++k) {
        const double expected = (k == 3 || k == 13) ? 8.0 : 0.0;
        EXPECT_NEAR(f.re[k], expected, 1e-5) << k;
        EXPECT_NEAR(f.im[k], 0.0, 1e-5) << k;
    }
}

TEST(Fourier, InvalidCountsShowTheMessageAndTouchNothing) {
    // These cover zero, one, non-powers, a negative count and 131072, which is twice the largest
    // size of 65536.
    for (const int32_t count : {0, 1, 3, 6, 4095, -8, 131072}) {
        SCOPED_TRACE(count);
        Signal in(8, 0.5f);
        // The output is prefilled with 7 so that any write by a rejected call would show.
        Signal out(8, 7.0f);
        RecordingMessages messages;
        Fourier(count, in.re.data(), in.im.data(), out.re.data(), out.im.data(), false, messages);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, "Error!");
        EXPECT_EQ(messages.shown[0].text, "Error in procedure Fourier:\r\n NumSamples is " +
                                              std::to_string(count) +
                                              ", which is not a positive integer power of two.");
        EXPECT_EQ(out.re, std::vector<float>(8, 7.0f));
        EXPECT_EQ(out.im, std::vector<float>(8, 7.0f));
    }
}

// With n = 8 on arrays of 10, entries 8 and 9 must keep their 42. The input must come back
// unchanged in both directions.
TEST(Fourier, InputsAndEntriesPastTheCountAreLeftAlone) {
    Signal in(10);
    for (int i = 0; i < 10; ++i) {
        in.re[i] = static_cast<float>(i + 1);
        in.im[i] = static_cast<float>(-i);
    }
    const Signal before = in;
    Signal out(10, 42.0f);
    for (const bool inverse : {false, true}) {
        RecordingMessages messages;
        Fourier(8, in.re.data(), in.im.data(), out.re.data(), out.im.data(), inverse, messages);
        EXPECT_EQ(in.re, before.re);
        EXPECT_EQ(in.im, before.im);
        EXPECT_EQ(out.re[8], 42.0f);
        EXPECT_EQ(out.re[9], 42.0f);
        EXPECT_EQ(out.im[8], 42.0f);
        EXPECT_EQ(out.im[9], 42.0f);
    }
}

// The same seed always gives the same signal, with parts uniform in [−1, 1).
Signal RandomSignal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal x(n);
    for (size_t i = 0; i < n; ++i) {
        x.re[i] = dist(rng);
        x.im[i] = dist(rng);
    }
    return x;
}

TEST(Fourier, ForwardThenInverseGivesTheInputBack) {
    for (const int n : {4096, 65536}) {
        SCOPED_TRACE(n);
        const Signal x = RandomSignal(n, 7);
        const Signal back = Transform(Transform(x, n, false), n, true);
        double worst = 0;
        for (int i = 0; i < n; ++i) {
            worst = std::max(
                {worst, std::abs(double{back.re[i]} - x.re[i]), std::abs(double{back.im[i]} - x.im[i])});
        }
        // The allowed error grows with n, since 65536 has four more stages and longer twiddle
        // recurrences than 4096.
        EXPECT_LT(worst, n == 4096 ? 5e-6 : 2e-5);
    }
}

// Plain O(N^2) DFT in long double with the transform's sign convention.
std::vector<std::complex<long double>> Dft(const Signal& x, int n, bool inverse) {
    // One table of n twiddles is enough, because the angle index (i·k) mod n repeats. The product
    // is taken in 64 bits so it stays exact.
    std::vector<std::complex<long double>> turn(n);
    const long double sign = inverse ? -1.0L : 1.0L;
    for (int i = 0; i < n; ++i) {
        const long double a = sign * 2.0L * 3.141592653589793238462643383279502884L * i / n;
        turn[i] = {std::cos(a), std::sin(a)};
    }
    std::vector<std::complex<long double>> out(n);
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (int i = 0; i < n; ++i) {
            sum += std::complex<long double>(x.re[i], x.im[i]) * turn[(int64_t{i} * k) % n];
        }
        // The inverse divides by n, matching the transform's scaling.
        out[k] = inverse ? sum / static_cast<long double>(n) : sum;
    }
    return out;
}

TEST(Fourier, MatchesDirectDftForEverySize) {
    for (int bits = 1; bits <= 12; ++bits) {
        const int n = 1 << bits;
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "N=" << n << (inverse ? " inverse" : " forward"));
            const Signal x = RandomSignal(n, static_cast<uint32_t>(bits));
            const Signal fast = Transform(x, n, inverse);
            const auto exact = Dft(x, n, inverse);
            // Rounding grows with the number of stages and with the
            // twiddle recurrence, which runs up to N/2 - 1 steps per group.
            long double err = 0, norm = 0;
            for (int k = 0; k < n; ++k) {
                err += std::norm(std::complex<long double>(fast.re[k], fast.im[k]) - exact[k]);
                norm += std::norm(exact[k]);
            }
            // The bound is on relative RMS error. For n = 4096 (bits = 12) it is 2e-7·12 +
            // 4e-7·√2048 ≈ 2.4e-6 + 1.81e-5 ≈ 2.05e-5.
            EXPECT_LT(std::sqrt(err / norm), 2e-7 * bits + 4e-7 * std::sqrt(n / 2.0));
        }
    }
}

TEST(FourierSupport, PowerOfTwoAndBitRoutines) {
    struct Pow2Case {
        int32_t n;
        bool expected;
    };
    // One is not accepted as a power of two here, which matches Fourier rejecting a count of 1.
    for (const auto& c : std::vector<Pow2Case>{{-8, false},
                                               {0, false},
                                               {1, false},
                                               {2, true},
                                               {3, false},
                                               {4096, true},
                                               {4095, false},
                                               {65536, true},
                                               {1 << 30, true}}) {
        EXPECT_EQ(IsPow2(c.n), c.expected) << c.n;
    }
    // 12 is 0b1100, so its lowest set bit is index 2.
    EXPECT_EQ(LowBitIndex(12), 2);
    EXPECT_EQ(LowBitIndex(3), 0);
    EXPECT_EQ(LowBitIndex(4096), 12);
    EXPECT_EQ(LowBitIndex(65536), 16);
    EXPECT_EQ(LowBitIndex(131072), 0);
    // Bit 0 of 12 bits moves to bit 11, giving 2048. Over 3 bits, 110 reverses to 011, which is 3.
    EXPECT_EQ(BitReverse(1, 12), 2048);
    EXPECT_EQ(BitReverse(6, 3), 3);
    EXPECT_EQ(BitReverse(4095, 12), 4095);
}

}  // namespace
}  // namespace vorlix::FourierLib
