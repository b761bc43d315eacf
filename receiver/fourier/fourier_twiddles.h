// The twiddle factors of every butterfly stage, made once by the transform's
// own recurrence so that a table lookup gives the very bits the recurrence
// would have produced on the spot.
#pragma once

#include <cstdint>

namespace vorlix::FourierLib {

// Twiddles of one direction for every span 2..65536. The twiddle restarts at
// (1, 0) in every group, so a stage's factors depend only on its half span
// and the direction: butterfly m of a stage with half span H uses entry
// H + m, so that every stage's run starts on a cache line.
struct TwiddleTable {
    explicit TwiddleTable(bool inverse);

    const float* Re(int32_t half) const { return re + half; }
    const float* Im(int32_t half) const { return im + half; }
    // The same values widened to double, for the vector paths' products:
    // exact, and no conversion left in the stage loops.
    const double* WideRe(int32_t half) const { return wideRe + half; }
    const double* WideIm(int32_t half) const { return wideIm + half; }

    alignas(64) float re[65536];
    alignas(64) float im[65536];
    alignas(64) double wideRe[65536];
    alignas(64) double wideIm[65536];
};

// Read-only after its one-time construction (thread-safe); never allocates.
const TwiddleTable& Twiddles(bool inverse);

}  // namespace vorlix::FourierLib
