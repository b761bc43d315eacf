// Radix-2 decimation-in-time FFT on split single-precision arrays.
//
// Forward: X[k] = sum x[n] e^(+2 pi i n k / N), unscaled, so a tone of +f
// bins lands in bin N - f. Inverse: x[n] = (1/N) sum X[k] e^(-2 pi i n k / N).
// Results are defined to the bit: every stored value is rounded to single
// precision, the arithmetic of each step is done in double precision.
#pragma once

#include <cstdint>

#include "receiver/message_box.h"

namespace vorlix::FourierLib {

// Largest count the transform supports (LowBitIndex looks at bits 0..16).
inline constexpr int32_t kMaxSamples = 65536;

// Transforms NumSamples complex points from inRe/inIm into outRe/outIm.
// NumSamples must be a power of two from 2 to 65536; any other count shows
// an "Error!" message through `messages` and returns with the outputs
// untouched. The outputs must be other arrays than the inputs; entries from
// NumSamples on are never touched.
void Fourier(int32_t NumSamples, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse,
             MessageBox& messages);

// True exactly when n is at least 2 and a power of two.
bool IsPow2(int32_t n);
// Index of the lowest set bit of n among bits 0..16; 0 when none is set.
uint8_t LowBitIndex(int32_t n);
// The low `bits` bits of index in reverse order; bits >= 1.
int32_t BitReverse(int32_t index, uint8_t bits);

}  // namespace vorlix::FourierLib
