#include "receiver/dsp.h"

#include <cassert>
#include <cmath>

#include "receiver/fourier_lib.h"

namespace vorlix {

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
    for (int i = 0; i < kBlockFrames; ++i) {
        float y = static_cast<float>(double{st.re1[i]} + st.im1[i]);
        y = static_cast<float>(y * gain);
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        st.re1[i] = y;
        // Towards minus infinity: -0.00001 becomes -1, not 0.
        const auto q = static_cast<int16_t>(std::floor(10000.0 * y));
        st.outSamples[2 * i] = q;
        st.outSamples[2 * i + 1] = q;
    }
}

}  // namespace vorlix
