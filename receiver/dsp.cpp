#include "receiver/dsp.h"

#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "receiver/fourier_lib.h"

namespace vorlix {

namespace {

// floor(10000 y) for y in -1..1, towards minus infinity: -0.00001 becomes
// -1, not 0. The product is exact in double, and truncation stepped down
// where it rounded a negative value up is the floor, with no library call.
int16_t FloorSample(float y) {
    const double v = 10000.0 * y;
    const int truncated = static_cast<int>(v);
    return static_cast<int16_t>(truncated - static_cast<int>(v < truncated));
}

// The output step. The sum of two floats rounds the same in single
// precision as through double.
[[maybe_unused]] void WriteOutput(ReceiverState& st, double gain) {
    for (int i = 0; i < kBlockFrames; ++i) {
        float y = st.re1[i] + st.im1[i];
        y = static_cast<float>(y * gain);
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        st.re1[i] = y;
        const int16_t q = FloorSample(y);
        st.outSamples[2 * i] = q;
        st.outSamples[2 * i + 1] = q;
    }
}

#if defined(__SSE2__)
// FloorSample of two products 10000 y, as 32-bit integers in lanes 0 and 1.
__m128i FloorSamples(__m128d v) {
    const __m128i truncated = _mm_cvttpd_epi32(v);
    const __m128d roundedUp = _mm_cmplt_pd(v, _mm_cvtepi32_pd(truncated));
    // The all-ones halves of the two 64-bit masks are -1 in lanes 0 and 1.
    const __m128i stepDown =
        _mm_shuffle_epi32(_mm_castpd_si128(roundedUp), _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_add_epi32(truncated, stepDown);
}

// WriteOutput four frames at a time, with the same roundings.
void WriteOutputFour(ReceiverState& st, double gain) {
    static_assert(kBlockFrames % 4 == 0);
    const __m128d g = _mm_set1_pd(gain);
    const __m128d scale = _mm_set1_pd(10000.0);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    for (int i = 0; i < kBlockFrames; i += 4) {
        const __m128 sum = _mm_add_ps(_mm_loadu_ps(&st.re1[i]), _mm_loadu_ps(&st.im1[i]));
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(sum), g));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)), g));
        // min(1, y) is y > 1 ? 1 : y and max(-1, y) is y < -1 ? -1 : y,
        // operand order included.
        const __m128 y = _mm_max_ps(minusOne, _mm_min_ps(one, _mm_movelh_ps(lo, hi)));
        _mm_storeu_ps(&st.re1[i], y);
        const __m128i qLo = FloorSamples(_mm_mul_pd(_mm_cvtps_pd(y), scale));
        const __m128i qHi = FloorSamples(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(y, y)), scale));
        const __m128i q = _mm_packs_epi32(_mm_unpacklo_epi64(qLo, qHi), _mm_setzero_si128());
        // Both channels carry the same sample.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&st.outSamples[2 * i]),
                         _mm_unpacklo_epi16(q, q));
    }
}
#endif

}  // namespace

void DSP(ReceiverState& st, DspHost& host) {
    constexpr int kHalf = kTransformSize / 2;

    // An unset gain compares as 0, so the first block makes it 1.
    if (st.gain.value_or(0.0) < 1.0) st.gain = 1.0;

    // Entries 2048..4095 keep what the previous block's inverse transform
    // left there: they are the upper half of this block's input.
    for (int i = 0; i < kBlockFrames; ++i) {
        st.re1[i] = static_cast<float>(st.inSamples[2 * i] / 32768.0);
        st.im1[i] = static_cast<float>(st.inSamples[2 * i + 1] / 32768.0);
    }

    FourierLib::Fourier(kTransformSize, st.re1.data(), st.im1.data(), st.re2.data(),
                        st.im2.data(), false, host);

    // Swap halves so that frequency falls steadily along the array.
    for (int i = 0; i < kHalf; ++i) {
        st.re1[i + kHalf] = st.re2[i];
        st.im1[i + kHalf] = st.im2[i];
    }
    for (int i = 0; i < kHalf; ++i) {
        st.re1[i] = st.re2[i + kHalf];
        st.im1[i] = st.im2[i + kHalf];
    }

    host.SpectrumReady(st.re1);

    st.re2.fill(0.0f);
    st.im2.fill(0.0f);

    const int v = host.TuningPosition();
    assert(v >= 0 && v <= kTuningMax);
    const int s = SliceStart(v);
    for (int k = 0; k < kSliceBins; ++k) {
        st.re2[k] = st.re1[s + k];
        st.im2[k] = st.im1[s + k];
    }

    FourierLib::Fourier(kTransformSize, st.re2.data(), st.im2.data(), st.re1.data(),
                        st.im1.data(), true, host);

    // The gain multiplies the sum of real and imaginary parts, which turns
    // each slice bin k into a real tone of k bins.
    const double gain = *st.gain;
#if defined(__SSE2__)
    WriteOutputFour(st, gain);
#else
    WriteOutput(st, gain);
#endif
}

}  // namespace vorlix
