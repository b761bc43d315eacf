// The transform as plainly written: bit-reversed copy, then every stage with
// its twiddles from the recurrence, butterfly after butterfly. Every faster
// path must give exactly these bits.
#pragma once

#include <cstdint>

namespace vorlix::test {

// NumSamples must be a power of two 2..65536; outputs distinct from inputs.
void ReferenceFourier(int32_t NumSamples, const float* inRe, const float* inIm, float* outRe, float* outIm,
                      bool inverse);

}  // namespace vorlix::test
