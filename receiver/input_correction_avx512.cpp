// ConvertCorrected eight frames at a time with 512-bit vectors, with the
// operations of the plain loop in the same order, so the same bits.
#include "receiver/input_correction.h"

#if VORLIX_FOURIER_X86

#include "receiver/avx512_lanes.h"

namespace vorlix {
namespace {

using namespace avx512;

// The ramp's value at frames f + 0..7: start + (f + 1 + lane) step.
VORLIX_AVX512 inline __m512d At(const Ramp& r, __m512d framePlusOne) {
    return _mm512_add_pd(_mm512_set1_pd(r.start), _mm512_mul_pd(framePlusOne, _mm512_set1_pd(r.step)));
}

}  // namespace

VORLIX_AVX512 void ConvertCorrectedAvx512(ReceiverState& st, const InputCorrection& k) {
    static_assert(kBlockFrames % 8 == 0);
    const __m512d scale = _mm512_set1_pd(1.0 / 32768);
    __m512d framePlusOne = _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8);
    const __m512d eight = _mm512_set1_pd(8);
    for (size_t f = 0; f < kBlockFrames; f += 8) {
        const __m256i frames = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&st.inSamples[2 * f]));
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m256i left = _mm256_srai_epi32(_mm256_slli_epi32(frames, 16), 16);
        const __m256i right = _mm256_srai_epi32(frames, 16);
        const __m512d i = _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xFF, left), At(k.offset[0], framePlusOne));
        const __m512d q = _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xFF, right), At(k.offset[1], framePlusOne));
        _mm256_storeu_ps(&st.re1[f], Narrow(_mm512_mul_pd(i, scale)));
        const __m512d corrected = _mm512_add_pd(_mm512_mul_pd(At(k.a, framePlusOne), q),
                                                _mm512_mul_pd(At(k.b, framePlusOne), i));
        _mm256_storeu_ps(&st.im1[f], Narrow(_mm512_mul_pd(corrected, scale)));
        framePlusOne = _mm512_add_pd(framePlusOne, eight);
    }
}

}  // namespace vorlix

#endif  // VORLIX_FOURIER_X86
