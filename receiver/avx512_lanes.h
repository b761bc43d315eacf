// Small pieces of 512-bit vector code shared by the receiver's 512-bit
// paths. Include only where VORLIX_FOURIER_X86 is set.
#pragma once

#include <immintrin.h>

#define VORLIX_AVX512 __attribute__((target("avx512f")))

namespace vorlix::avx512 {

// The zero-masked forms with every lane selected compile to the plain
// instructions; the plain intrinsics would hand the compiler an unset merge
// source, which some compilers warn about.
VORLIX_AVX512 inline __m512d Widen(__m256 x) { return _mm512_maskz_cvtps_pd(0xFF, x); }
VORLIX_AVX512 inline __m256 Narrow(__m512d x) { return _mm512_maskz_cvtpd_ps(0xFF, x); }

// Halves, in the compiler's own terms so that it can fold them into loads
// and stores.
VORLIX_AVX512 inline __m256 Low(__m512 x) { return __builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7); }
VORLIX_AVX512 inline __m256 High(__m512 x) {
    return __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15);
}
// An insert into a vector whose upper half is left unset, so that no
// clearing of it is emitted first.
VORLIX_AVX512 inline __m512 Join(__m256 lo, __m256 hi) {
    const __m512d wideLo = _mm512_castpd256_pd512(_mm256_castps_pd(lo));
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, wideLo, _mm256_castps_pd(hi), 1));
}

}  // namespace vorlix::avx512
