/*
 * Converts a block of interleaved 16-bit I/Q frames into the chain's single-precision arrays,
 * taking off ramped DC offsets and applying the ramped balance correction. A dispatcher picks the
 * AVX-512 loop or the plain one, and both give identical bits.
 */
#include "receiver/front_end/input_correction.h"

namespace vorlix {
namespace {

constexpr float kSampleScale = 1.0f / 32768;  // a power of two: exact

// A ramp in single precision, as every form of the loop takes it.
struct FloatRamp {
    float start, step;
    explicit FloatRamp(const Ramp& r) : start(static_cast<float>(r.start)), step(static_cast<float>(r.step)) {}
    // The frame + 1 means the ramp is one step past start at frame 0 and reaches start + 2048 step
    // at frame 2047, where the next block's ramp begins.
    float At(int frame) const { return start + static_cast<float>(frame + 1) * step; }
};

void ConvertCorrectedPlain(ReceiverState& st, const InputCorrection& k) {
    const FloatRamp dcI(k.offset[0]), dcQ(k.offset[1]), a(k.a), b(k.b);
    for (int f = 0; f < kBlockFrames; ++f) {
        const float i = static_cast<float>(st.inSamples[2 * f]) - dcI.At(f);
        const float q = static_cast<float>(st.inSamples[2 * f + 1]) - dcQ.At(f);
        st.re1[f] = i * kSampleScale;
        st.im1[f] = (a.At(f) * q + b.At(f) * i) * kSampleScale;
    }
}

}  // namespace

void ConvertCorrectedWith(DspLoops loops, ReceiverState& st, const InputCorrection& correction) {
    switch (loops) {
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: ConvertCorrectedAvx512(st, correction); return;
#endif
        // Any other loops, and builds without x86, use the plain loop.
        default: ConvertCorrectedPlain(st, correction); return;
    }
}

}  // namespace vorlix
