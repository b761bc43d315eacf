/*
 * Computes a radix-2 transform in single precision, with each product rounded through double.
 * Fourier checks the count, scatters the input into bit-reversed order, runs the butterfly stages
 * with twiddles generated by a recurrence that restarts in every group, and divides by the count
 * when inverse.
 */
#include "receiver/fourier_lib.h"

#include <cmath>
#include <string>

namespace vorlix::FourierLib {

namespace {

void ReportInvalidCount(int32_t count, MessageBox& messages) {
    std::string text = "Error in procedure Fourier:\r\n NumSamples is ";
    text += std::to_string(count);
    text += ", which is not a positive integer power of two.";
    messages.ShowMessage("Error!", text);
}

}  // namespace

bool IsPow2(int32_t n) {
    if (n < 2) return false;
    return (n & (n - 1)) == 0;
}

uint8_t LowBitIndex(int32_t n) {
    for (uint8_t i = 0; i <= 16; ++i) {
        if ((n & (int32_t{1} << i)) != 0) return i;
    }
    return 0;
}

int32_t BitReverse(int32_t index, uint8_t bits) {
    int32_t r = 0;
    for (int pass = 0; pass < bits; ++pass) {
        r = (2 * r) | (index & 1);
        index /= 2;
    }
    return r;
}

void Fourier(int32_t NumSamples, const float* inRe, const float* inIm, float* outRe,
             float* outIm, bool inverse, MessageBox& messages) {
    // The sign of theta picks the direction: forward turns the twiddle by +2π/span per step,
    // inverse by -2π/span.
    const float theta = static_cast<float>(inverse ? -2.0 * 3.14159265358979 : 2.0 * 3.14159265358979);
    // A bad count is reported and returns before any output is written.
    if (!IsPow2(NumSamples) || NumSamples < 2 || NumSamples > kMaxSamples) {
        ReportInvalidCount(NumSamples, messages);
        return;
    }
    const int32_t n = NumSamples;
    // For a power of two the lowest set bit is its exponent: n = 8 gives 3.
    const uint8_t bits = LowBitIndex(n);

    // Entries are scattered, so the outputs must be other arrays than the inputs; with 3 bits, i =
    // 6 (110) lands at j = 3 (011).
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = BitReverse(i, bits);
        outRe[j] = inRe[i];
        outIm[j] = inIm[i];
    }

    // For span 4 delta is π/2 in magnitude. Alpha is 2 sin²(delta/2), that is 1 - cos(delta), and
    // beta is sin(delta).
    for (int32_t half = 1, span = 2; span <= n; half = span, span *= 2) {
        const float delta = static_cast<float>(double{theta} / span);
        const float s = static_cast<float>(std::sin(0.5 * delta));
        const float alpha = static_cast<float>(2.0 * s * s);
        const float beta = static_cast<float>(std::sin(double{delta}));
        for (int32_t g = 0; g < n; g += span) {
            float wRe = 1.0f;
            float wIm = 0.0f;
            for (int32_t m = 0; m < half; ++m) {
                const int32_t j = g + m;
                const int32_t k = j + half;
                const float tRe = static_cast<float>(double{wRe} * outRe[k] - double{wIm} * outIm[k]);
                const float tIm = static_cast<float>(double{wIm} * outRe[k] + double{wRe} * outIm[k]);
                outRe[k] = static_cast<float>(double{outRe[j]} - tRe);
                outIm[k] = static_cast<float>(double{outIm[j]} - tIm);
                outRe[j] = static_cast<float>(double{outRe[j]} + tRe);
                outIm[j] = static_cast<float>(double{outIm[j]} + tIm);
                // Turns w by delta: the real part loses alpha*wRe + beta*wIm, the imaginary part
                // loses alpha*wIm - beta*wRe; each step rounds to float, so later twiddles carry
                // the rounding of earlier ones.
                const float u = static_cast<float>(double{alpha} * wRe + double{beta} * wIm);
                wIm = static_cast<float>(double{wIm} - (double{alpha} * wIm - double{beta} * wRe));
                wRe = static_cast<float>(double{wRe} - u);
            }
        }
    }

    // Only the inverse is scaled, so a forward then an inverse transform returns the input.
    if (inverse) {
        for (int32_t i = 0; i < n; ++i) {
            outRe[i] = static_cast<float>(double{outRe[i]} / n);
            outIm[i] = static_cast<float>(double{outIm[i]} / n);
        }
    }
}

}  // namespace vorlix::FourierLib
