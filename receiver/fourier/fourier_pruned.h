// The inverse transform of a spectrum whose upper fifteen sixteenths are
// zero, as the demodulation chain's slice is: the first four stages of the
// transform would only move values about, so they are replaced by a copy.
#pragma once

#include <cstdint>

#include "receiver/fourier/fourier_paths.h"

namespace vorlix::FourierLib {

// The bits of TransformWith(path, n, inRe, inIm, outRe, outIm, true) when
// entries n/16 .. n-1 of inRe and inIm are +0, which are then not read. n is
// a power of two from 32 to 65536; the outputs are other arrays than the
// inputs.
void InverseOfLowBinsWith(FourierPath path, int32_t n, const float* inRe, const float* inIm, float* outRe,
                          float* outIm);

// The same along the fastest path.
void InverseOfLowBins(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm);

}  // namespace vorlix::FourierLib
