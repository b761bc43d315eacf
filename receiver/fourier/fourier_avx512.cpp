// The path for processors with 512-bit vectors. Single-precision values are
// widened to double only for the twiddle product, whose two exact products
// must be subtracted in double; the sums and differences of the butterflies
// are done in single precision, which rounds a sum of two floats exactly as
// double arithmetic followed by rounding to single would: the exact sum of
// two floats rounded to double (53 bits, at least 2 * 24 + 2) and then to
// single lands where a single rounding to single does, as it does for the
// scaling by 1/N, an exact power of two.
#include "receiver/fourier/fourier_paths.h"

#if VORLIX_FOURIER_X86

#include <immintrin.h>

#include "receiver/avx512_lanes.h"
#include "receiver/fourier/fourier_twiddles.h"

namespace vorlix::FourierLib {
namespace {

using namespace avx512;

// Sixteen complex values: one entry of sixteen blocks, or sixteen
// consecutive entries.
struct Lanes {
    __m512 re;
    __m512 im;
};

// Zero-masked with every lane selected, as in avx512_lanes.h.
VORLIX_AVX512 inline __m512 UnpackLo(__m512 a, __m512 b) { return _mm512_maskz_unpacklo_ps(0xFFFF, a, b); }
VORLIX_AVX512 inline __m512 UnpackHi(__m512 a, __m512 b) { return _mm512_maskz_unpackhi_ps(0xFFFF, a, b); }

// wRe*xRe - wIm*xIm and wIm*xRe + wRe*xIm of eight butterflies, each
// rounded to double and then to single. A product of two floats has at
// most 48 significant bits, so it is exact in double: fusing the first
// product into the subtraction or addition rounds the same exact sum once,
// just as the separate operations do.
VORLIX_AVX512 inline void Product8(__m512d xr, __m512d xi, __m512d wr, __m512d wi, __m256& tr, __m256& ti) {
    tr = Narrow(_mm512_fmsub_pd(wr, xr, _mm512_mul_pd(wi, xi)));
    ti = Narrow(_mm512_fmadd_pd(wi, xr, _mm512_mul_pd(wr, xi)));
}

VORLIX_AVX512 inline void Combine(Lanes& a, Lanes& b, __m512 tr, __m512 ti) {
    b.re = _mm512_sub_ps(a.re, tr);
    b.im = _mm512_sub_ps(a.im, ti);
    a.re = _mm512_add_ps(a.re, tr);
    a.im = _mm512_add_ps(a.im, ti);
}

// Butterfly with w = (1, 0): its products are exact even in single
// precision, so no widening is needed. The products by zero stay, for the
// signs of zero results.
VORLIX_AVX512 inline void UnitButterfly(Lanes& a, Lanes& b) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 tr = _mm512_sub_ps(b.re, _mm512_mul_ps(zero, b.im));
    const __m512 ti = _mm512_add_ps(_mm512_mul_ps(zero, b.re), b.im);
    Combine(a, b, tr, ti);
}

// Sixteen butterflies sharing one twiddle.
VORLIX_AVX512 inline void TwiddleButterfly(Lanes& a, Lanes& b, __m512d wr, __m512d wi) {
    __m256 trLo, tiLo, trHi, tiHi;
    Product8(Widen(Low(b.re)), Widen(Low(b.im)), wr, wi, trLo, tiLo);
    Product8(Widen(High(b.re)), Widen(High(b.im)), wr, wi, trHi, tiHi);
    Combine(a, b, Join(trLo, trHi), Join(tiLo, tiHi));
}

VORLIX_AVX512 inline __m512d Broadcast(double w) { return _mm512_set1_pd(w); }

VORLIX_AVX512 inline Lanes Load(const float* re, const float* im, int32_t at) {
    return {_mm512_loadu_ps(re + at), _mm512_loadu_ps(im + at)};
}

// Two rows of eight from one vector. The upper row goes by a masked store
// that leaves the eight entries before it alone, which saves moving it down
// first; those entries must still lie inside the array.
VORLIX_AVX512 inline void StoreRows(float* lowRow, float* highRow, __m512 rows) {
    _mm256_storeu_ps(lowRow, Low(rows));
    _mm512_mask_storeu_ps(highRow - 8, 0xFF00, rows);
}

// Turns eight vectors (entry e of lanes 0..15) into sixteen rows (lane l's
// entries 0..7) and stores lane l's row at out + rev4(l) * step; every upper
// row is at least two steps in. Always inlined, so that its callers keep
// their vectors in registers.
VORLIX_AVX512 __attribute__((always_inline)) inline void TransposeAndStore(__m512 r0, __m512 r1, __m512 r2,
                                                                           __m512 r3, __m512 r4, __m512 r5,
                                                                           __m512 r6, __m512 r7, float* out,
                                                                           int32_t step) {
    // Within each 128-bit quarter: four 4 x 4 transposes.
    const __m512 t0 = UnpackLo(r0, r1);
    const __m512 t1 = UnpackHi(r0, r1);
    const __m512 t2 = UnpackLo(r2, r3);
    const __m512 t3 = UnpackHi(r2, r3);
    const __m512 t4 = UnpackLo(r4, r5);
    const __m512 t5 = UnpackHi(r4, r5);
    const __m512 t6 = UnpackLo(r6, r7);
    const __m512 t7 = UnpackHi(r6, r7);
    const __m512 s0 = _mm512_shuffle_ps(t0, t2, 0x44);
    const __m512 s1 = _mm512_shuffle_ps(t0, t2, 0xEE);
    const __m512 s2 = _mm512_shuffle_ps(t1, t3, 0x44);
    const __m512 s3 = _mm512_shuffle_ps(t1, t3, 0xEE);
    const __m512 s4 = _mm512_shuffle_ps(t4, t6, 0x44);
    const __m512 s5 = _mm512_shuffle_ps(t4, t6, 0xEE);
    const __m512 s6 = _mm512_shuffle_ps(t5, t7, 0x44);
    const __m512 s7 = _mm512_shuffle_ps(t5, t7, 0xEE);
    // Quarter q of s_i holds entries 0..3 of lane 4q + i, of s_(4 + i)
    // entries 4..7: pair them up, two rows to a vector.
    const __m512i q01 = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i q23 = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27,  //
                                          12, 13, 14, 15, 28, 29, 30, 31);
    // Lanes 0, 4; 8, 12; 1, 5; 9, 13; 2, 6; 10, 14; 3, 7; 11, 15.
    StoreRows(out, out + 2 * step, _mm512_permutex2var_ps(s0, q01, s4));
    StoreRows(out + step, out + 3 * step, _mm512_permutex2var_ps(s0, q23, s4));
    StoreRows(out + 8 * step, out + 10 * step, _mm512_permutex2var_ps(s1, q01, s5));
    StoreRows(out + 9 * step, out + 11 * step, _mm512_permutex2var_ps(s1, q23, s5));
    StoreRows(out + 4 * step, out + 6 * step, _mm512_permutex2var_ps(s2, q01, s6));
    StoreRows(out + 5 * step, out + 7 * step, _mm512_permutex2var_ps(s2, q23, s6));
    StoreRows(out + 12 * step, out + 14 * step, _mm512_permutex2var_ps(s3, q01, s7));
    StoreRows(out + 13 * step, out + 15 * step, _mm512_permutex2var_ps(s3, q23, s7));
}

// The bit-reversed copy together with the stages of span 2, 4 and 8, with
// one block of eight outputs per lane. Lane l of step t holds the block
// whose entries come from inputs rev3(e) * N/8 + 16t + l, so every load is
// contiguous; the block lands at 8 * rev(16t + l), which is a fixed offset
// rev4(l) * N/16 per lane from a base that depends only on t.
VORLIX_AVX512 void FirstThreeStages(int32_t n, int32_t bits, const float* inRe, const float* inIm, float* outRe,
                                    float* outIm, const TwiddleTable& tw) {
    const __m512d w2r = Broadcast(tw.WideRe(2)[1]), w2i = Broadcast(tw.WideIm(2)[1]);
    const __m512d w41r = Broadcast(tw.WideRe(4)[1]), w41i = Broadcast(tw.WideIm(4)[1]);
    const __m512d w42r = Broadcast(tw.WideRe(4)[2]), w42i = Broadcast(tw.WideIm(4)[2]);
    const __m512d w43r = Broadcast(tw.WideRe(4)[3]), w43i = Broadcast(tw.WideIm(4)[3]);
    const int32_t eighth = n / 8;
    // Steps t and t + N/256 fill the two halves of the same cache lines, so
    // they run one after the other.
    for (int32_t step = 0; step < n / 128; ++step) {
        const int32_t t = (step >> 1) + (step & 1) * (n / 256);
        // Entry e of each block from rev3(e) * N/8.
        const float* re = inRe + 16 * t;
        const float* im = inIm + 16 * t;
        Lanes x0 = Load(re, im, 0), x1 = Load(re, im, 4 * eighth);
        Lanes x2 = Load(re, im, 2 * eighth), x3 = Load(re, im, 6 * eighth);
        Lanes x4 = Load(re, im, eighth), x5 = Load(re, im, 5 * eighth);
        Lanes x6 = Load(re, im, 3 * eighth), x7 = Load(re, im, 7 * eighth);
        UnitButterfly(x0, x1);
        UnitButterfly(x2, x3);
        UnitButterfly(x4, x5);
        UnitButterfly(x6, x7);
        UnitButterfly(x0, x2);
        TwiddleButterfly(x1, x3, w2r, w2i);
        UnitButterfly(x4, x6);
        TwiddleButterfly(x5, x7, w2r, w2i);
        UnitButterfly(x0, x4);
        TwiddleButterfly(x1, x5, w41r, w41i);
        TwiddleButterfly(x2, x6, w42r, w42i);
        TwiddleButterfly(x3, x7, w43r, w43i);
        const int32_t base = 8 * ReversedBits(t, bits - 7);
        TransposeAndStore(x0.re, x1.re, x2.re, x3.re, x4.re, x5.re, x6.re, x7.re, outRe + base, n / 16);
        TransposeAndStore(x0.im, x1.im, x2.im, x3.im, x4.im, x5.im, x6.im, x7.im, outIm + base, n / 16);
    }
}

// The stage of half span 8: eight butterflies per group.
VORLIX_AVX512 void StageOfHalf8(int32_t n, float* re, float* im, const TwiddleTable& tw) {
    const __m512d wr = _mm512_loadu_pd(tw.WideRe(8));
    const __m512d wi = _mm512_loadu_pd(tw.WideIm(8));
    for (int32_t j = 0; j < n; j += 16) {
        const int32_t k = j + 8;
        __m256 tr, ti;
        Product8(Widen(_mm256_loadu_ps(re + k)), Widen(_mm256_loadu_ps(im + k)), wr, wi, tr, ti);
        const __m256 ar = _mm256_loadu_ps(re + j);
        const __m256 ai = _mm256_loadu_ps(im + j);
        _mm256_storeu_ps(re + k, _mm256_sub_ps(ar, tr));
        _mm256_storeu_ps(im + k, _mm256_sub_ps(ai, ti));
        _mm256_storeu_ps(re + j, _mm256_add_ps(ar, tr));
        _mm256_storeu_ps(im + j, _mm256_add_ps(ai, ti));
    }
}

// A stage of half span 16 or more, sixteen butterflies at a time. The
// twiddles of a run of sixteen butterflies serve every group, so they are
// widened once and the groups are walked inside. The last stage of the
// inverse also divides by N: a power of two, so multiplying by 1/N rounds
// exactly as the division would.
template <bool kScale>
VORLIX_AVX512 void WideStage(int32_t n, int32_t half, float* re, float* im, const TwiddleTable& tw) {
    const double* twr = tw.WideRe(half);
    const double* twi = tw.WideIm(half);
    const __m512 scale = _mm512_set1_ps(1.0f / static_cast<float>(n));
    for (int32_t m = 0; m < half; m += 16) {
        const __m512d wrLo = _mm512_loadu_pd(twr + m);
        const __m512d wrHi = _mm512_loadu_pd(twr + m + 8);
        const __m512d wiLo = _mm512_loadu_pd(twi + m);
        const __m512d wiHi = _mm512_loadu_pd(twi + m + 8);
        for (int32_t j = m; j < n; j += 2 * half) {
            const int32_t k = j + half;
            __m256 trLo, tiLo, trHi, tiHi;
            Product8(Widen(_mm256_loadu_ps(re + k)), Widen(_mm256_loadu_ps(im + k)), wrLo, wiLo, trLo, tiLo);
            Product8(Widen(_mm256_loadu_ps(re + k + 8)), Widen(_mm256_loadu_ps(im + k + 8)), wrHi, wiHi, trHi,
                     tiHi);
            Lanes a{_mm512_loadu_ps(re + j), _mm512_loadu_ps(im + j)};
            Lanes b;
            Combine(a, b, Join(trLo, trHi), Join(tiLo, tiHi));
            if constexpr (kScale) {
                a.re = _mm512_mul_ps(a.re, scale);
                a.im = _mm512_mul_ps(a.im, scale);
                b.re = _mm512_mul_ps(b.re, scale);
                b.im = _mm512_mul_ps(b.im, scale);
            }
            _mm512_storeu_ps(re + j, a.re);
            _mm512_storeu_ps(im + j, a.im);
            _mm512_storeu_ps(re + k, b.re);
            _mm512_storeu_ps(im + k, b.im);
        }
    }
}

// The stages from half span firstHalf (16 or more) on; the last one of the
// inverse scales.
VORLIX_AVX512 void LaterWideStages(int32_t n, int32_t firstHalf, float* re, float* im, const TwiddleTable& tw,
                                   bool inverse) {
    for (int32_t half = firstHalf; half < n / 2; half *= 2) WideStage<false>(n, half, re, im, tw);
    if (inverse) {
        WideStage<true>(n, n / 2, re, im, tw);
    } else {
        WideStage<false>(n, n / 2, re, im, tw);
    }
}

}  // namespace

VORLIX_AVX512 void TransformAvx512(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm,
                                   bool inverse) {
    if (n < 128) {
        TransformPortable(n, inRe, inIm, outRe, outIm, inverse);
        return;
    }
    const int32_t bits = __builtin_ctz(static_cast<uint32_t>(n));
    const TwiddleTable& tw = Twiddles(inverse);
    FirstThreeStages(n, bits, inRe, inIm, outRe, outIm, tw);
    StageOfHalf8(n, outRe, outIm, tw);
    LaterWideStages(n, 16, outRe, outIm, tw, inverse);
}

VORLIX_AVX512 void LaterStagesAvx512(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse) {
    if (n < 128 || firstHalf < 16) {
        LaterStagesPortable(n, firstHalf, re, im, inverse);
        return;
    }
    LaterWideStages(n, firstHalf, re, im, Twiddles(inverse), inverse);
}

}  // namespace vorlix::FourierLib

#endif  // VORLIX_FOURIER_X86
