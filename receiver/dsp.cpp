#include "receiver/dsp.h"

#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

#include "receiver/dsp_loops.h"
#include "receiver/fourier/fourier_lib.h"
#include "receiver/fourier/fourier_pruned.h"
#include "receiver/front_end/input_correction.h"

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
void WriteOutput(ReceiverState& st, double gain) {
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

// The input block, left to re1 and right to im1, as sample / 32768.
void ConvertInputPlain(ReceiverState& st) {
    for (int i = 0; i < kBlockFrames; ++i) {
        st.re1[i] = static_cast<float>(st.inSamples[2 * i] / 32768.0);
        st.im1[i] = static_cast<float>(st.inSamples[2 * i + 1] / 32768.0);
    }
}

#if defined(__SSE2__)
// ConvertInputPlain four frames at a time. The quotient of a 16-bit sample
// by a power of two is exact in single precision, so converting first and
// scaling after gives the same bits.
void ConvertInput(ReceiverState& st) {
    static_assert(kBlockFrames % 4 == 0);
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (int i = 0; i < kBlockFrames; i += 4) {
        const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st.inSamples[2 * i]));
        // Each 32-bit lane holds one frame, left sample in its low half.
        const __m128i left = _mm_srai_epi32(_mm_slli_epi32(frames, 16), 16);
        const __m128i right = _mm_srai_epi32(frames, 16);
        _mm_storeu_ps(&st.re1[i], _mm_mul_ps(_mm_cvtepi32_ps(left), scale));
        _mm_storeu_ps(&st.im1[i], _mm_mul_ps(_mm_cvtepi32_ps(right), scale));
    }
}
#endif

#if defined(__SSE2__)
// FloorSample of two products 10000 y, as 32-bit integers in lanes 0 and 1.
__m128i FloorSamples(__m128d v) {
    const __m128i truncated = _mm_cvttpd_epi32(v);
    const __m128d roundedUp = _mm_cmplt_pd(v, _mm_cvtepi32_pd(truncated));
    // The all-ones halves of the two 64-bit masks are -1 in lanes 0 and 1.
    const __m128i stepDown = _mm_shuffle_epi32(_mm_castpd_si128(roundedUp), _MM_SHUFFLE(3, 3, 2, 0));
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&st.outSamples[2 * i]), _mm_unpacklo_epi16(q, q));
    }
}
#endif

}  // namespace

bool LoopsAvailable(DspLoops loops) {
    switch (loops) {
        case DspLoops::kPlain: return true;
#if defined(__SSE2__)
        case DspLoops::kSse2: return true;
#else
        case DspLoops::kSse2: return false;
#endif
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: return FourierLib::PathAvailable(FourierLib::FourierPath::kAvx512);
#else
        case DspLoops::kAvx512: return false;
#endif
    }
    return false;
}

DspLoops FastestLoops() {
    static const DspLoops fastest = [] {
        if (LoopsAvailable(DspLoops::kAvx512)) return DspLoops::kAvx512;
        if (LoopsAvailable(DspLoops::kSse2)) return DspLoops::kSse2;
        return DspLoops::kPlain;
    }();
    return fastest;
}

void ConvertInputWith(DspLoops loops, ReceiverState& st) {
    switch (loops) {
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: ConvertInputAvx512(st); return;
#endif
#if defined(__SSE2__)
        case DspLoops::kSse2: ConvertInput(st); return;
#endif
        default: ConvertInputPlain(st); return;
    }
}

void WriteOutputWith(DspLoops loops, ReceiverState& st, double gain) {
    switch (loops) {
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: WriteOutputAvx512(st, gain); return;
#endif
#if defined(__SSE2__)
        case DspLoops::kSse2: WriteOutputFour(st, gain); return;
#endif
        default: WriteOutput(st, gain); return;
    }
}

void DspFilter(ReceiverState& st, DspHost& host, const InputCorrection* correction) {
    constexpr int kHalf = kTransformSize / 2;

    // An unset gain compares as 0, so the first block makes it 1.
    if (st.gain.value_or(0.0) < 1.0) st.gain = 1.0;

    // Entries 2048..4095 keep what the previous block's inverse transform
    // left there: they are the upper half of this block's input.
    const DspLoops loops = FastestLoops();
    if (correction != nullptr) {
        ConvertCorrectedWith(loops, st, *correction);
    } else {
        ConvertInputWith(loops, st);
    }

    FourierLib::Fourier(kTransformSize, st.re1.data(), st.im1.data(), st.re2.data(), st.im2.data(), false,
                        host);

    // Swap halves so that frequency falls steadily along the array. The
    // display sees the real parts; of the imaginary parts only the slice is
    // ever read, and the inverse transform overwrites all of re1 and im1, so
    // the rest of their swap would be lost work.
    std::copy_n(st.re2.begin(), kHalf, st.re1.begin() + kHalf);
    std::copy_n(st.re2.begin() + kHalf, kHalf, st.re1.begin());

    host.SpectrumReady(st.re1);

    const int v = host.TuningPosition();
    assert(v >= 0 && v <= kTuningMax);
    const int s = SliceStart(v);
    // Entry s + k of the swapped imaginary parts, taken before im2 is
    // cleared.
    std::array<float, kSliceBins> sliceIm;
    for (int k = 0; k < kSliceBins; ++k) sliceIm[k] = st.im2[(s + k + kHalf) % kTransformSize];

    std::fill(st.re2.begin() + kSliceBins, st.re2.end(), 0.0f);
    std::fill(st.im2.begin() + kSliceBins, st.im2.end(), 0.0f);
    std::copy_n(st.re1.begin() + s, kSliceBins, st.re2.begin());
    std::copy(sliceIm.begin(), sliceIm.end(), st.im2.begin());

    // Only bins 0..206 are not zero, so the first stages of the inverse
    // transform would only copy.
    static_assert(kSliceBins <= kTransformSize / 16);
    FourierLib::InverseOfLowBins(kTransformSize, st.re2.data(), st.im2.data(), st.re1.data(), st.im1.data());
}

namespace {

void RunChain(ReceiverState& st, DspHost& host, const InputCorrection* correction) {
    DspFilter(st, host, correction);
    // The gain multiplies the sum of real and imaginary parts, which turns
    // each slice bin k into a real tone of k bins.
    WriteOutputWith(FastestLoops(), st, *st.gain);
}

}  // namespace

void DSP(ReceiverState& st, DspHost& host) { RunChain(st, host, nullptr); }

void DSP(ReceiverState& st, DspHost& host, const InputCorrection& correction) {
    RunChain(st, host, &correction);
}

}  // namespace vorlix
