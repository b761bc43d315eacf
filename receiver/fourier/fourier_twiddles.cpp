/*
 * Builds, for each direction, every stage's twiddle factors by the same single-precision
 * recurrence and roundings that the plain butterfly loop uses, so a lookup gives those exact bits.
 * Twiddles hands out one table per direction, built on first use.
 */
#include "receiver/fourier/fourier_twiddles.h"

#include <cmath>

#include "receiver/fourier/fourier_lib.h"

namespace vorlix::FourierLib {

TwiddleTable::TwiddleTable(bool inverse) : re{}, im{}, wideRe{}, wideIm{} {
    // Keep every expression as the butterfly loop writes it: each rounding
    // to single precision happens at the same point, so the bits agree.
    const float theta = static_cast<float>(inverse ? -2.0 * 3.14159265358979 : 2.0 * 3.14159265358979);
    // Each run starts at (1, 0) and fills entries half .. 2*half-1, so entry 0 stays zero; half =
    // 2 fills entries 2 and 3.
    for (int32_t half = 1, span = 2; span <= kMaxSamples; half = span, span *= 2) {
        const float delta = static_cast<float>(double{theta} / span);
        const float s = static_cast<float>(std::sin(0.5 * delta));
        const float alpha = static_cast<float>(2.0 * s * s);
        const float beta = static_cast<float>(std::sin(double{delta}));
        float wRe = 1.0f;
        float wIm = 0.0f;
        for (int32_t m = 0; m < half; ++m) {
            re[half + m] = wRe;
            im[half + m] = wIm;
            const float u = static_cast<float>(double{alpha} * wRe + double{beta} * wIm);
            wIm = static_cast<float>(double{wIm} - (double{alpha} * wIm - double{beta} * wRe));
            wRe = static_cast<float>(double{wRe} - u);
        }
    }
    for (int32_t i = 0; i < kMaxSamples; ++i) {
        wideRe[i] = re[i];
        wideIm[i] = im[i];
    }
}

// The first call of either direction builds both tables, since control passes both declarations.
const TwiddleTable& Twiddles(bool inverse) {
    static const TwiddleTable forward(false);
    static const TwiddleTable backward(true);
    return inverse ? backward : forward;
}

}  // namespace vorlix::FourierLib
