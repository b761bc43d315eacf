/*
 * Turns a block of interleaved 16-bit frames into the floats re1 (I) and im1 (Q), scaled by
 * 1/32768. Each channel's offset comes out first, then Q = a Q' + b I' is formed per frame. The
 * AVX-512 loop is used when it is built in and chosen.
 */
#include "receiver/input_correction.h"

namespace vorlix {
namespace {

constexpr double kSampleScale = 1.0 / 32768;  // a power of two: exact

void ConvertCorrectedPlain(ReceiverState& st, const InputCorrection& k) {
    for (int f = 0; f < kBlockFrames; ++f) {
        const double i = st.inSamples[2 * f] - k.offset[0].At(f);
        const double q = st.inSamples[2 * f + 1] - k.offset[1].At(f);
        st.re1[f] = static_cast<float>(i * kSampleScale);
        st.im1[f] = static_cast<float>((k.a.At(f) * q + k.b.At(f) * i) * kSampleScale);
    }
}

}  // namespace

void ConvertCorrectedWith(DspLoops loops, ReceiverState& st, const InputCorrection& correction) {
    switch (loops) {
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: ConvertCorrectedAvx512(st, correction); return;
#endif
        default: ConvertCorrectedPlain(st, correction); return;
    }
}

}  // namespace vorlix
