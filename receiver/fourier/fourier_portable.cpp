// The path for any processor: the butterfly loop with the twiddles taken
// from the table instead of the recurrence, which frees each butterfly from
// waiting on the one before it.
#include "receiver/fourier/fourier_paths.h"
#include "receiver/fourier/fourier_twiddles.h"

namespace vorlix::FourierLib {

void TransformPortable(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm,
                       bool inverse) {
    // Bit-reversed copy; j follows the reversed count of i by a carry that
    // runs from the top bit down.
    for (int32_t i = 0, j = 0; i < n; ++i) {
        outRe[j] = inRe[i];
        outIm[j] = inIm[i];
        int32_t bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }

    PortableStages(n, 1, outRe, outIm, Twiddles(inverse), inverse);
}

void PortableStages(int32_t n, int32_t firstHalf, float* re, float* im, const TwiddleTable& twiddles,
                    bool divide) {
    for (int32_t half = firstHalf, span = 2 * firstHalf; span <= n; half = span, span *= 2) {
        const float* wr = twiddles.Re(half);
        const float* wi = twiddles.Im(half);
        for (int32_t g = 0; g < n; g += span) {
            for (int32_t m = 0; m < half; ++m) {
                const int32_t j = g + m;
                const int32_t k = j + half;
                const double wRe = wr[m];
                const double wIm = wi[m];
                const float tRe = static_cast<float>(wRe * re[k] - wIm * im[k]);
                const float tIm = static_cast<float>(wIm * re[k] + wRe * im[k]);
                re[k] = static_cast<float>(double{re[j]} - tRe);
                im[k] = static_cast<float>(double{im[j]} - tIm);
                re[j] = static_cast<float>(double{re[j]} + tRe);
                im[j] = static_cast<float>(double{im[j]} + tIm);
            }
        }
    }

    if (divide) {
        for (int32_t i = 0; i < n; ++i) {
            re[i] = static_cast<float>(double{re[i]} / n);
            im[i] = static_cast<float>(double{im[i]} / n);
        }
    }
}

void LaterStagesPortable(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse) {
    PortableStages(n, firstHalf, re, im, Twiddles(inverse), inverse);
}

}  // namespace vorlix::FourierLib
