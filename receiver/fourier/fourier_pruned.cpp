// Why the first four stages copy. In bit-reversed order, entry j holds input
// bin rev(j); for j not a multiple of 16 one of the low four bits of j is
// set, so rev(j) >= n/16 and the entry is +0. So each group of sixteen
// entries 16g .. 16g+15 starts as (a, +0, ..., +0) with a = input bin
// rev(16g) = rev'(g), g's own bits reversed. The stages of span 2 to 16
// stay within such a group, and in each butterfly the second operand k
// descends from the zeros alone (k lies in the upper half of a sub-block
// that never contains the group's first entry). Its product with the
// twiddle is therefore some zero t, and a + t = a - t = a for every a that
// is not zero (infinities included), rounding or not. So every entry of
// the group ends up a.
//
// When a is zero only the signs of the zeros remain to decide. They follow
// from the sign of a and from the fixed zeros and twiddles alone, the real
// and imaginary parts each on their own (a real result adds a real part of
// a to a real part of t, and t comes from the zeros), so the plain stages
// run once on a group with a = +0 and once with a = -0 give the sixteen
// signs for every such group. With them the copy gives the very bits of the
// full transform, not only equal values.
#include "receiver/fourier/fourier_pruned.h"

#include <cmath>

#include "receiver/fourier/fourier_twiddles.h"

namespace vorlix::FourierLib {
namespace {

constexpr int32_t kGroup = 16;
constexpr int32_t kCopiedHalf = kGroup / 2;  // the last copied stage

// A group after the copied stages when its input bin is zero: [sign of
// the zero][entry] for the real and for the imaginary parts.
struct ZeroGroups {
    float re[2][kGroup];
    float im[2][kGroup];
};

const ZeroGroups& ZeroGroupResults() {
    static const ZeroGroups groups = [] {
        ZeroGroups z{};
        for (int negative = 0; negative < 2; ++negative) {
            float re[kGroup] = {};
            float im[kGroup] = {};
            re[0] = im[0] = negative ? -0.0f : 0.0f;
            // The stage loop needs the whole group, not its bit-reversed
            // copy: a group of +0 with a single value first is its own
            // bit-reversed order.
            PortableStages(kGroup, 1, re, im, Twiddles(true), false);
            for (int32_t p = 0; p < kGroup; ++p) {
                z.re[negative][p] = re[p];
                z.im[negative][p] = im[p];
            }
        }
        return z;
    }();
    return groups;
}

inline void FillGroup(float a, const float (&zeros)[2][kGroup], float* out) {
    if (a != 0.0f) {
        for (int32_t p = 0; p < kGroup; ++p) out[p] = a;
    } else {
        const float* z = zeros[std::signbit(a) ? 1 : 0];
        for (int32_t p = 0; p < kGroup; ++p) out[p] = z[p];
    }
}

}  // namespace

void InverseOfLowBinsWith(FourierPath path, int32_t n, const float* inRe, const float* inIm, float* outRe,
                          float* outIm) {
    static_assert(kCopiedHalf == 8);
    const ZeroGroups& zeros = ZeroGroupResults();
    const int32_t groups = n / kGroup;
    // g counts up while bin follows g's reversed bits by a carry from the top.
    for (int32_t g = 0, bin = 0; g < groups; ++g) {
        FillGroup(inRe[bin], zeros.re, outRe + kGroup * g);
        FillGroup(inIm[bin], zeros.im, outIm + kGroup * g);
        int32_t bit = groups >> 1;
        while (bin & bit) {
            bin ^= bit;
            bit >>= 1;
        }
        bin |= bit;
    }
    LaterStagesWith(path, n, 2 * kCopiedHalf, outRe, outIm, true);
}

void InverseOfLowBins(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm) {
    InverseOfLowBinsWith(FastestPath(), n, inRe, inIm, outRe, outIm);
}

}  // namespace vorlix::FourierLib
