// MeasureBlock sixteen frames at a time with 512-bit vectors. Every sum is
// a whole number far below 2^53, exact in double in any order, so the
// result is the plain loop's to the bit.
#include "receiver/front_end/input_moments.h"

#if VORLIX_FOURIER_X86

#include <algorithm>
#include <utility>

#include "receiver/avx512_lanes.h"

namespace vorlix {
namespace {

// The zero-masked forms with every lane selected are the plain
// instructions; see avx512_lanes.h.
VORLIX_AVX512 inline __m512d ToDouble(__m256i x) { return _mm512_maskz_cvtepi32_pd(0xFF, x); }
// The low and high eight lanes of sixteen.
VORLIX_AVX512 inline __m256i LowLanes(__m512i x) { return __builtin_shufflevector(x, x, 0, 1, 2, 3); }
VORLIX_AVX512 inline __m256i HighLanes(__m512i x) { return __builtin_shufflevector(x, x, 4, 5, 6, 7); }

// The lanes' sum; exact in any order for whole numbers below 2^53.
VORLIX_AVX512 inline double Sum(__m512d v) {
    double lanes[8];
    _mm512_storeu_pd(lanes, v);
    double sum = 0;
    for (const double lane : lanes) sum += lane;
    return sum;
}

// The least and the greatest of sixteen lanes.
VORLIX_AVX512 inline std::pair<int32_t, int32_t> Extremes(__m512i low, __m512i high) {
    int32_t lows[16], highs[16];
    _mm512_storeu_si512(lows, low);
    _mm512_storeu_si512(highs, high);
    return {*std::min_element(lows, lows + 16), *std::max_element(highs, highs + 16)};
}

}  // namespace

VORLIX_AVX512 BlockMeasure MeasureBlockAvx512(std::span<const int16_t, kBlockSamples> samples) {
    static_assert(kBlockFrames % 16 == 0);
    // Two sets of sums, for the low and high eight frames of each sixteen,
    // so that no sum waits on the one before it.
    __m512d sumI0 = _mm512_setzero_pd(), sumQ0 = sumI0, sumII0 = sumI0, sumQQ0 = sumI0, sumIQ0 = sumI0;
    __m512d sumI1 = sumI0, sumQ1 = sumI0, sumII1 = sumI0, sumQQ1 = sumI0, sumIQ1 = sumI0;
    __m512i low = _mm512_set1_epi32(0), high = _mm512_set1_epi32(0);
    for (size_t f = 0; f < kBlockFrames; f += 16) {
        const __m512i frames = _mm512_loadu_si512(&samples[2 * f]);
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m512i left = _mm512_maskz_srai_epi32(0xFFFF, _mm512_maskz_slli_epi32(0xFFFF, frames, 16), 16);
        const __m512i right = _mm512_maskz_srai_epi32(0xFFFF, frames, 16);
        low = _mm512_maskz_min_epi32(0xFFFF, low, _mm512_maskz_min_epi32(0xFFFF, left, right));
        high = _mm512_maskz_max_epi32(0xFFFF, high, _mm512_maskz_max_epi32(0xFFFF, left, right));
        const __m512d i0 = ToDouble(LowLanes(left)), q0 = ToDouble(LowLanes(right));
        const __m512d i1 = ToDouble(HighLanes(left)), q1 = ToDouble(HighLanes(right));
        sumI0 = _mm512_add_pd(sumI0, i0);
        sumQ0 = _mm512_add_pd(sumQ0, q0);
        sumII0 = _mm512_fmadd_pd(i0, i0, sumII0);
        sumQQ0 = _mm512_fmadd_pd(q0, q0, sumQQ0);
        sumIQ0 = _mm512_fmadd_pd(i0, q0, sumIQ0);
        sumI1 = _mm512_add_pd(sumI1, i1);
        sumQ1 = _mm512_add_pd(sumQ1, q1);
        sumII1 = _mm512_fmadd_pd(i1, i1, sumII1);
        sumQQ1 = _mm512_fmadd_pd(q1, q1, sumQQ1);
        sumIQ1 = _mm512_fmadd_pd(i1, q1, sumIQ1);
    }
    BlockMeasure m;
    m.moments = {kBlockFrames,
                 Sum(_mm512_add_pd(sumI0, sumI1)),
                 Sum(_mm512_add_pd(sumQ0, sumQ1)),
                 Sum(_mm512_add_pd(sumII0, sumII1)),
                 Sum(_mm512_add_pd(sumQQ0, sumQQ1)),
                 Sum(_mm512_add_pd(sumIQ0, sumIQ1))};
    // Samples at full scale are rare: counted only in a block that has them.
    const auto [least, greatest] = Extremes(low, high);
    if (least <= -kFullScale || greatest >= kFullScale) {
        for (size_t f = 0; f < kBlockFrames; ++f) {
            m.fullScaleI += samples[2 * f] >= kFullScale || samples[2 * f] <= -kFullScale;
            m.fullScaleQ += samples[2 * f + 1] >= kFullScale || samples[2 * f + 1] <= -kFullScale;
        }
    }
    return m;
}

}  // namespace vorlix

#endif  // VORLIX_FOURIER_X86
