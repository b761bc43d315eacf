// The path for processors with 256-bit vectors and fused multiply-add. As
// on the wider path, only the twiddle product is widened to double; sums
// and differences of two floats round the same in single precision as
// through double.
#include "receiver/fourier/fourier_paths.h"

#if VORLIX_FOURIER_X86

#include <immintrin.h>

#include "receiver/fourier/fourier_twiddles.h"

#define VORLIX_AVX2 __attribute__((target("avx2,fma")))

namespace vorlix::FourierLib {
namespace {

// Element e of eight blocks, one block per lane.
struct Lanes {
    __m256 re;
    __m256 im;
};

// Butterfly with w = (1, 0): its products are exact even in single
// precision. The products by zero stay, for the signs of zero results.
VORLIX_AVX2 inline void UnitButterfly(Lanes& a, Lanes& b) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 tr = _mm256_sub_ps(b.re, _mm256_mul_ps(zero, b.im));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(zero, b.re), b.im);
    b.re = _mm256_sub_ps(a.re, tr);
    b.im = _mm256_sub_ps(a.im, ti);
    a.re = _mm256_add_ps(a.re, tr);
    a.im = _mm256_add_ps(a.im, ti);
}

// wRe*xRe - wIm*xIm and wIm*xRe + wRe*xIm for four butterflies, each
// rounded to double and then to single. Products of two floats are exact
// in double, so fusing one into the sum rounds the same exact value once.
VORLIX_AVX2 inline void TwiddleProduct(__m128 xRe, __m128 xIm, __m256d wr, __m256d wi, __m128& tRe,
                                       __m128& tIm) {
    const __m256d xr = _mm256_cvtps_pd(xRe);
    const __m256d xi = _mm256_cvtps_pd(xIm);
    tRe = _mm256_cvtpd_ps(_mm256_fmsub_pd(wr, xr, _mm256_mul_pd(wi, xi)));
    tIm = _mm256_cvtpd_ps(_mm256_fmadd_pd(wi, xr, _mm256_mul_pd(wr, xi)));
}

// Butterfly of eight lanes sharing one twiddle.
VORLIX_AVX2 inline void TwiddleButterfly(Lanes& a, Lanes& b, __m256d wr, __m256d wi) {
    __m128 loRe, loIm, hiRe, hiIm;
    TwiddleProduct(_mm256_castps256_ps128(b.re), _mm256_castps256_ps128(b.im), wr, wi, loRe, loIm);
    TwiddleProduct(_mm256_extractf128_ps(b.re, 1), _mm256_extractf128_ps(b.im, 1), wr, wi, hiRe, hiIm);
    const __m256 tr = _mm256_insertf128_ps(_mm256_castps128_ps256(loRe), hiRe, 1);
    const __m256 ti = _mm256_insertf128_ps(_mm256_castps128_ps256(loIm), hiIm, 1);
    b.re = _mm256_sub_ps(a.re, tr);
    b.im = _mm256_sub_ps(a.im, ti);
    a.re = _mm256_add_ps(a.re, tr);
    a.im = _mm256_add_ps(a.im, ti);
}

// Stores four vectors (entry e of lanes 0..7) as eight rows of four (lane
// l's entries 0..3), lane l's row at out + rev3(l) * step.
VORLIX_AVX2 inline void TransposeAndStore(__m256 r0, __m256 r1, __m256 r2, __m256 r3, float* out,
                                          int32_t step) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    // Each half of s_i holds one row: lane i below, lane 4 + i above.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm_storeu_ps(out, _mm256_castps256_ps128(s0));               // lane 0
    _mm_storeu_ps(out + step, _mm256_extractf128_ps(s0, 1));      // 4
    _mm_storeu_ps(out + 4 * step, _mm256_castps256_ps128(s1));    // 1
    _mm_storeu_ps(out + 5 * step, _mm256_extractf128_ps(s1, 1));  // 5
    _mm_storeu_ps(out + 2 * step, _mm256_castps256_ps128(s2));    // 2
    _mm_storeu_ps(out + 3 * step, _mm256_extractf128_ps(s2, 1));  // 6
    _mm_storeu_ps(out + 6 * step, _mm256_castps256_ps128(s3));    // 3
    _mm_storeu_ps(out + 7 * step, _mm256_extractf128_ps(s3, 1));  // 7
}

VORLIX_AVX2 inline Lanes Load(const float* re, const float* im, int32_t at) {
    return {_mm256_loadu_ps(re + at), _mm256_loadu_ps(im + at)};
}

// The bit-reversed copy together with the stages of span 2 and 4, with one
// block of four outputs per lane. Lane l of step t holds the block whose
// elements come from inputs rev2(e) * N/4 + 8t + l, so every load is
// contiguous; the block lands at 4 * rev(8t + l), a fixed offset per lane
// from a base that depends only on t.
VORLIX_AVX2 void FirstTwoStages(int32_t n, int32_t bits, const float* inRe, const float* inIm, float* outRe,
                                float* outIm, const TwiddleTable& tw) {
    const int32_t quarter = n / 4;
    const __m256d w2r = _mm256_set1_pd(tw.WideRe(2)[1]);
    const __m256d w2i = _mm256_set1_pd(tw.WideIm(2)[1]);
    for (int32_t t = 0; t < n / 32; ++t) {
        // Entry e of each block from rev2(e) * N/4.
        const float* re = inRe + 8 * t;
        const float* im = inIm + 8 * t;
        Lanes x0 = Load(re, im, 0), x1 = Load(re, im, 2 * quarter);
        Lanes x2 = Load(re, im, quarter), x3 = Load(re, im, 3 * quarter);
        UnitButterfly(x0, x1);
        UnitButterfly(x2, x3);
        UnitButterfly(x0, x2);
        TwiddleButterfly(x1, x3, w2r, w2i);
        const int32_t base = 4 * ReversedBits(t, bits - 5);
        TransposeAndStore(x0.re, x1.re, x2.re, x3.re, outRe + base, n / 8);
        TransposeAndStore(x0.im, x1.im, x2.im, x3.im, outIm + base, n / 8);
    }
}

// One stage of half span 4 or more, four butterflies at a time; the
// widened twiddles of a run of four serve every group.
VORLIX_AVX2 void WideStage(int32_t n, int32_t half, float* re, float* im, const TwiddleTable& tw) {
    const double* twr = tw.WideRe(half);
    const double* twi = tw.WideIm(half);
    for (int32_t m = 0; m < half; m += 4) {
        const __m256d wr = _mm256_loadu_pd(twr + m);
        const __m256d wi = _mm256_loadu_pd(twi + m);
        for (int32_t j = m; j < n; j += 2 * half) {
            const int32_t k = j + half;
            __m128 tr, ti;
            TwiddleProduct(_mm_loadu_ps(re + k), _mm_loadu_ps(im + k), wr, wi, tr, ti);
            const __m128 ar = _mm_loadu_ps(re + j);
            const __m128 ai = _mm_loadu_ps(im + j);
            _mm_storeu_ps(re + k, _mm_sub_ps(ar, tr));
            _mm_storeu_ps(im + k, _mm_sub_ps(ai, ti));
            _mm_storeu_ps(re + j, _mm_add_ps(ar, tr));
            _mm_storeu_ps(im + j, _mm_add_ps(ai, ti));
        }
    }
}

// Division by N, a power of two, is exact up to the one rounding that a
// multiplication by 1/N makes too.
VORLIX_AVX2 void Scale(int32_t n, float* re, float* im) {
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(n));
    for (int32_t i = 0; i < n; i += 8) {
        _mm256_storeu_ps(re + i, _mm256_mul_ps(_mm256_loadu_ps(re + i), scale));
        _mm256_storeu_ps(im + i, _mm256_mul_ps(_mm256_loadu_ps(im + i), scale));
    }
}

}  // namespace

VORLIX_AVX2 void TransformAvx2(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm,
                               bool inverse) {
    if (n < 32) {
        TransformPortable(n, inRe, inIm, outRe, outIm, inverse);
        return;
    }
    const int32_t bits = __builtin_ctz(static_cast<uint32_t>(n));
    const TwiddleTable& tw = Twiddles(inverse);
    FirstTwoStages(n, bits, inRe, inIm, outRe, outIm, tw);
    for (int32_t half = 4; half < n; half *= 2) WideStage(n, half, outRe, outIm, tw);
    if (inverse) Scale(n, outRe, outIm);
}

VORLIX_AVX2 void LaterStagesAvx2(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse) {
    if (n < 32 || firstHalf < 4) {
        LaterStagesPortable(n, firstHalf, re, im, inverse);
        return;
    }
    const TwiddleTable& tw = Twiddles(inverse);
    for (int32_t half = firstHalf; half < n; half *= 2) WideStage(n, half, re, im, tw);
    if (inverse) Scale(n, re, im);
}

}  // namespace vorlix::FourierLib

#endif  // VORLIX_FOURIER_X86
