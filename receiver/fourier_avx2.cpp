// The path for processors with 256-bit vectors. As on the wider path, only
// the twiddle product is widened to double; sums and differences of two
// floats round the same in single precision as through double.
#include "receiver/fourier_paths.h"

#if VORLIX_FOURIER_X86

#include <immintrin.h>

#include "receiver/fourier_twiddles.h"

#define VORLIX_AVX2 __attribute__((target("avx2")))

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
// rounded to double and then to single.
VORLIX_AVX2 inline void TwiddleProduct(__m128 xRe, __m128 xIm, __m256d wr, __m256d wi,
                                       __m128& tRe, __m128& tIm) {
    const __m256d xr = _mm256_cvtps_pd(xRe);
    const __m256d xi = _mm256_cvtps_pd(xIm);
    tRe = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(wr, xr), _mm256_mul_pd(wi, xi)));
    tIm = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(wi, xr), _mm256_mul_pd(wr, xi)));
}

// Butterfly of eight lanes sharing one twiddle.
VORLIX_AVX2 inline void TwiddleButterfly(Lanes& a, Lanes& b, __m256d wr, __m256d wi) {
    __m128 loRe, loIm, hiRe, hiIm;
    TwiddleProduct(_mm256_castps256_ps128(b.re), _mm256_castps256_ps128(b.im), wr, wi, loRe, loIm);
    TwiddleProduct(_mm256_extractf128_ps(b.re, 1), _mm256_extractf128_ps(b.im, 1), wr, wi, hiRe,
                   hiIm);
    const __m256 tr = _mm256_insertf128_ps(_mm256_castps128_ps256(loRe), hiRe, 1);
    const __m256 ti = _mm256_insertf128_ps(_mm256_castps128_ps256(loIm), hiIm, 1);
    b.re = _mm256_sub_ps(a.re, tr);
    b.im = _mm256_sub_ps(a.im, ti);
    a.re = _mm256_add_ps(a.re, tr);
    a.im = _mm256_add_ps(a.im, ti);
}

// Stores four vectors (element e of lanes 0..7) as eight rows of four
// (lane l's elements 0..3), row l at out + offset[l].
VORLIX_AVX2 inline void StoreTransposed(const __m256 (&r)[4], float* out,
                                        const int32_t (&offset)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 s[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                         _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
    #pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        _mm_storeu_ps(out + offset[l], _mm256_castps256_ps128(s[l]));
        _mm_storeu_ps(out + offset[l + 4], _mm256_extractf128_ps(s[l], 1));
    }
}

int32_t ReverseBits(int32_t x, int32_t count) {
    int32_t r = 0;
    for (int32_t i = 0; i < count; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

constexpr int32_t kRev2[4] = {0, 2, 1, 3};
constexpr int32_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bit-reversed copy together with the stages of span 2 and 4, with one
// block of four outputs per lane. Lane l of step t holds the block whose
// elements come from inputs rev2(e) * N/4 + 8t + l, so every load is
// contiguous; the block lands at 4 * rev(8t + l), a fixed offset per lane
// from a base that depends only on t.
VORLIX_AVX2 void FirstTwoStages(int32_t n, int32_t bits, const float* inRe, const float* inIm,
                                float* outRe, float* outIm, const TwiddleTable& tw) {
    const int32_t quarter = n / 4;
    const __m256d w2r = _mm256_set1_pd(double{tw.Re(2)[1]});
    const __m256d w2i = _mm256_set1_pd(double{tw.Im(2)[1]});
    for (int32_t t = 0; t < n / 32; ++t) {
        Lanes x[4];
        #pragma GCC unroll 4
        for (int e = 0; e < 4; ++e) {
            x[e].re = _mm256_loadu_ps(inRe + kRev2[e] * quarter + 8 * t);
            x[e].im = _mm256_loadu_ps(inIm + kRev2[e] * quarter + 8 * t);
        }
        UnitButterfly(x[0], x[1]);
        UnitButterfly(x[2], x[3]);
        UnitButterfly(x[0], x[2]);
        TwiddleButterfly(x[1], x[3], w2r, w2i);

        const int32_t base = 4 * ReverseBits(t, bits - 5);
        int32_t offset[8];
        #pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) offset[l] = base + kRev3[l] * (n / 8);
        const __m256 re[4] = {x[0].re, x[1].re, x[2].re, x[3].re};
        const __m256 im[4] = {x[0].im, x[1].im, x[2].im, x[3].im};
        StoreTransposed(re, outRe, offset);
        StoreTransposed(im, outIm, offset);
    }
}

// One stage of half span 4 or more, four butterflies at a time; the
// widened twiddles of a run of four serve every group.
VORLIX_AVX2 void WideStage(int32_t n, int32_t half, float* re, float* im,
                           const TwiddleTable& tw) {
    const float* twr = tw.Re(half);
    const float* twi = tw.Im(half);
    for (int32_t m = 0; m < half; m += 4) {
        const __m256d wr = _mm256_cvtps_pd(_mm_loadu_ps(twr + m));
        const __m256d wi = _mm256_cvtps_pd(_mm_loadu_ps(twi + m));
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

VORLIX_AVX2 void TransformAvx2(int32_t n, const float* inRe, const float* inIm, float* outRe,
                               float* outIm, bool inverse) {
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

}  // namespace vorlix::FourierLib

#endif  // VORLIX_FOURIER_X86
