/*
 * Computes the radix-2 transform in single precision with no shortcuts: the input is copied into
 * the output in bit-reversed order, then each stage combines pairs in place. Twiddles come from a
 * sine-based recurrence rather than from direct sin/cos calls. Forward uses a positive exponent,
 * and inverse uses a negative one and divides by n.
 */
#include "fourier_reference.h"

#include <cmath>

#include "receiver/fourier/fourier_lib.h"

namespace vorlix::test {

void ReferenceFourier(int32_t NumSamples, const float* inRe, const float* inIm, float* outRe, float* outIm,
                      bool inverse) {
    using FourierLib::BitReverse;
    using FourierLib::LowBitIndex;
    // The positive angle for forward means X_k sums x_i·e^{+2πi·ik/N}.
    const float theta = static_cast<float>(inverse ? -2.0 * 3.14159265358979 : 2.0 * 3.14159265358979);
    const int32_t n = NumSamples;
    // For a power of two the lowest set bit is log2(n), so n = 8 gives 3 bits.
    const uint8_t bits = LowBitIndex(n);

    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = BitReverse(i, bits);
        outRe[j] = inRe[i];
        outIm[j] = inIm[i];
    }

    // Spans run 2, 4, …, n, and each stage pairs entries half apart within groups of span.
    for (int32_t half = 1, span = 2; span <= n; half = span, span *= 2) {
        const float delta = static_cast<float>(double{theta} / span);
        const float s = static_cast<float>(std::sin(0.5 * delta));
        // alpha = 1 − cos δ and beta = sin δ, so each step multiplies w by e^{iδ} without calling
        // cos.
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
                // u holds the change to wRe, which needs the old wIm, so wRe is updated only after
                // wIm has been computed.
                const float u = static_cast<float>(double{alpha} * wRe + double{beta} * wIm);
                wIm = static_cast<float>(double{wIm} - (double{alpha} * wIm - double{beta} * wRe));
                wRe = static_cast<float>(double{wRe} - u);
            }
        }
    }

    // Only the inverse scales, by 1/n, so forward then inverse returns the input.
    if (inverse) {
        for (int32_t i = 0; i < n; ++i) {
            outRe[i] = static_cast<float>(double{outRe[i]} / n);
            outIm[i] = static_cast<float>(double{outIm[i]} / n);
        }
    }
}

}  // namespace vorlix::test
