/*
 * Checks the sample count, shows an error message for a bad one, and otherwise runs the transform
 * on the fastest path.
 */
#include "receiver/fourier/fourier_lib.h"

#include <string>

#include "receiver/fourier/fourier_paths.h"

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
    // n & (n - 1) clears the lowest set bit, so it is zero only for a single bit: 8 & 7 = 0, but
    // 12 & 11 = 8.
    return (n & (n - 1)) == 0;
}

uint8_t LowBitIndex(int32_t n) {
    for (uint8_t i = 0; i <= 16; ++i) {
        if ((n & (int32_t{1} << i)) != 0) return i;
    }
    // The same 0 as for an odd n, whose bit 0 is set.
    return 0;
}

int32_t BitReverse(int32_t index, uint8_t bits) {
    int32_t r = 0;
    for (int pass = 0; pass < bits; ++pass) {
        // Example: index 6 (110) with bits 3 gives r = 0, 1, 3, so 011 = 3.
        r = (2 * r) | (index & 1);
        index /= 2;
    }
    return r;
}

void Fourier(int32_t NumSamples, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse,
             MessageBox& messages) {
    // A bad count returns here, before any output is written.
    if (!IsPow2(NumSamples) || NumSamples < 2 || NumSamples > kMaxSamples) {
        ReportInvalidCount(NumSamples, messages);
        return;
    }
    TransformWith(FastestPath(), NumSamples, inRe, inIm, outRe, outIm, inverse);
}

}  // namespace vorlix::FourierLib
