// ConvertCorrected sixteen frames at a time with 512-bit vectors, with the
// operations of the plain loop in the same order, so the same bits.
#include "receiver/front_end/input_correction.h"

#if VORLIX_FOURIER_X86

#include "receiver/avx512_lanes.h"

namespace vorlix {
namespace {

// The ramp's value at frames f + 0..15: start + (f + 1 + lane) step.
VORLIX_AVX512 inline __m512 At(const Ramp& r, __m512 framePlusOne) {
    return _mm512_add_ps(_mm512_set1_ps(static_cast<float>(r.start)),
                         _mm512_mul_ps(framePlusOne, _mm512_set1_ps(static_cast<float>(r.step))));
}

}  // namespace

VORLIX_AVX512 void ConvertCorrectedAvx512(ReceiverState& st, const InputCorrection& k) {
    static_assert(kBlockFrames % 16 == 0);
    const __m512 scale = _mm512_set1_ps(1.0f / 32768);
    __m512 framePlusOne = _mm512_setr_ps(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m512 sixteen = _mm512_set1_ps(16);
    for (size_t f = 0; f < kBlockFrames; f += 16) {
        const __m512i frames = _mm512_loadu_si512(&st.inSamples[2 * f]);
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m512i left = _mm512_maskz_srai_epi32(0xFFFF, _mm512_maskz_slli_epi32(0xFFFF, frames, 16), 16);
        const __m512i right = _mm512_maskz_srai_epi32(0xFFFF, frames, 16);
        const __m512 i = _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, left), At(k.offset[0], framePlusOne));
        const __m512 q = _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, right), At(k.offset[1], framePlusOne));
        _mm512_storeu_ps(&st.re1[f], _mm512_mul_ps(i, scale));
        const __m512 corrected =
            _mm512_add_ps(_mm512_mul_ps(At(k.a, framePlusOne), q), _mm512_mul_ps(At(k.b, framePlusOne), i));
        _mm512_storeu_ps(&st.im1[f], _mm512_mul_ps(corrected, scale));
        framePlusOne = _mm512_add_ps(framePlusOne, sixteen);
    }
}

}  // namespace vorlix

#endif  // VORLIX_FOURIER_X86
