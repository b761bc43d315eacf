// The chain's loops sixteen frames at a time with 512-bit vectors, with the
// roundings of the plain ones in dsp.cpp.
#include "receiver/dsp_loops.h"

#if VORLIX_FOURIER_X86

#include "receiver/avx512_lanes.h"

namespace vorlix {
namespace {

using namespace avx512;

// floor(10000 y) of eight samples: the product is exact in double, and an
// integral value converts exactly.
VORLIX_AVX512 inline __m256i FloorSamples(__m256 y) {
    const __m512d v = _mm512_mul_pd(Widen(y), _mm512_set1_pd(10000.0));
    return _mm512_maskz_cvtpd_epi32(
        0xFF, _mm512_maskz_roundscale_pd(0xFF, v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

}  // namespace

VORLIX_AVX512 void ConvertInputAvx512(ReceiverState& st) {
    static_assert(kBlockFrames % 16 == 0);
    // A 16-bit sample over a power of two is exact in single precision.
    const __m512 scale = _mm512_set1_ps(1.0f / 32768.0f);
    for (int i = 0; i < kBlockFrames; i += 16) {
        const __m512i frames = _mm512_loadu_si512(&st.inSamples[2 * static_cast<size_t>(i)]);
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m512i left = _mm512_maskz_srai_epi32(0xFFFF, _mm512_maskz_slli_epi32(0xFFFF, frames, 16), 16);
        const __m512i right = _mm512_maskz_srai_epi32(0xFFFF, frames, 16);
        _mm512_storeu_ps(&st.re1[static_cast<size_t>(i)],
                         _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, left), scale));
        _mm512_storeu_ps(&st.im1[static_cast<size_t>(i)],
                         _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, right), scale));
    }
}

VORLIX_AVX512 void WriteOutputAvx512(ReceiverState& st, double gain) {
    const __m512d g = _mm512_set1_pd(gain);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 minusOne = _mm512_set1_ps(-1.0f);
    const __m512i lowHalf = _mm512_set1_epi32(0xFFFF);
    for (int i = 0; i < kBlockFrames; i += 16) {
        const auto at = static_cast<size_t>(i);
        // The sum of two floats rounds the same in single precision as
        // through double.
        const __m512 sum = _mm512_add_ps(_mm512_loadu_ps(&st.re1[at]), _mm512_loadu_ps(&st.im1[at]));
        const __m512 scaled =
            Join(Narrow(_mm512_mul_pd(Widen(Low(sum)), g)), Narrow(_mm512_mul_pd(Widen(High(sum)), g)));
        // min(1, y) is y > 1 ? 1 : y and max(-1, y) is y < -1 ? -1 : y.
        const __m512 y = _mm512_maskz_max_ps(0xFFFF, minusOne, _mm512_maskz_min_ps(0xFFFF, one, scaled));
        _mm512_storeu_ps(&st.re1[at], y);
        const __m512i q = _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(FloorSamples(Low(y))),
                                                   FloorSamples(High(y)), 1);
        // Within -10000..10000, the sample in both halves of a 32-bit lane
        // is the frame's left and right channel.
        const __m512i frames =
            _mm512_or_si512(_mm512_and_si512(q, lowHalf), _mm512_maskz_slli_epi32(0xFFFF, q, 16));
        _mm512_storeu_si512(&st.outSamples[2 * at], frames);
    }
}

}  // namespace vorlix

#endif  // VORLIX_FOURIER_X86
