// MeasureBlock sixteen frames at a time with 512-bit vectors. Every sum is
// a whole number far below 2^53, exact in double in any order, so the
// result is the plain loop's to the bit.
#include "receiver/input_moments.h"

#if VORLIX_FOURIER_X86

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

}  // namespace

VORLIX_AVX512 BlockMeasure MeasureBlockAvx512(std::span<const int16_t, kBlockSamples> samples) {
    static_assert(kBlockFrames % 16 == 0);
    __m512d sumI = _mm512_setzero_pd(), sumQ = _mm512_setzero_pd();
    __m512d sumII = _mm512_setzero_pd(), sumQQ = _mm512_setzero_pd(), sumIQ = _mm512_setzero_pd();
    const __m512i full = _mm512_set1_epi32(kFullScale);
    int32_t fullI = 0, fullQ = 0;
    for (size_t f = 0; f < kBlockFrames; f += 16) {
        const __m512i frames = _mm512_loadu_si512(&samples[2 * f]);
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m512i left =
            _mm512_maskz_srai_epi32(0xFFFF, _mm512_maskz_slli_epi32(0xFFFF, frames, 16), 16);
        const __m512i right = _mm512_maskz_srai_epi32(0xFFFF, frames, 16);
        fullI += __builtin_popcount(_mm512_cmpge_epi32_mask(_mm512_maskz_abs_epi32(0xFFFF, left), full));
        fullQ += __builtin_popcount(_mm512_cmpge_epi32_mask(_mm512_maskz_abs_epi32(0xFFFF, right), full));
        for (const int half : {0, 1}) {
            const __m512d i = ToDouble(half == 0 ? LowLanes(left) : HighLanes(left));
            const __m512d q = ToDouble(half == 0 ? LowLanes(right) : HighLanes(right));
            sumI = _mm512_add_pd(sumI, i);
            sumQ = _mm512_add_pd(sumQ, q);
            sumII = _mm512_fmadd_pd(i, i, sumII);
            sumQQ = _mm512_fmadd_pd(q, q, sumQQ);
            sumIQ = _mm512_fmadd_pd(i, q, sumIQ);
        }
    }
    BlockMeasure m;
    m.moments = {kBlockFrames,
                 Sum(sumI),
                 Sum(sumQ),
                 Sum(sumII),
                 Sum(sumQQ),
                 Sum(sumIQ)};
    m.fullScaleI = fullI;
    m.fullScaleQ = fullQ;
    return m;
}

}  // namespace vorlix

#endif  // VORLIX_FOURIER_X86
