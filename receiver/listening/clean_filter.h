// A filter for the demodulation chain's audio without block edges. The
// chain cuts its slice out of a spectrum of each block on its own, so every
// block edge (every 42.7 ms) leaves a step that is heard as a buzz. This
// one filters the same band (the 207 bins below the carrier, as the chain's
// slice) with a linear-phase band-pass of 2049 taps designed for
// overlap-save: each block's 4096-point transform covers the previous
// block and this one, and only the 2048 outputs that saw no circular
// wrap are kept, so consecutive blocks join without a seam. It takes the
// block where the chain does (after the front end, mirrored for the upper
// sideband, at the chain's tuning position) and writes the output exactly
// as the chain's output step does: gain, clip, 16-bit samples on both
// channels. The audio lags the chain's by kCleanFilterDelayFrames.
#pragma once

#include <array>

#include "receiver/dsp.h"
#include "receiver/receiver_state.h"

namespace vorlix {

struct InputCorrection;

// Half the filter's length: the audio's delay beside the chain's, 21.3 ms.
inline constexpr int kCleanFilterDelayFrames = 1024;

class CleanFilter {
public:
    // Designs the filter; a few milliseconds of work, no allocation
    // afterwards.
    CleanFilter();

    // One captured block, as DSP takes it: inSamples[0..4095] (corrected
    // on the way in when `correction` is given), the tuning position read
    // once from `host`, the gain floored at 1 as the chain does; writes
    // outSamples[0..4095] and uses re1/im1[0..2047] as work space (entries
    // 2048..4095, the chain's carry, are left alone). The host gets the
    // half-swapped spectrum of the last 4096 input frames, indexed as the
    // chain's (entry j holds input frequency (2048 - j) * 11.71875 Hz).
    void Process(ReceiverState& st, DspHost& host, const InputCorrection* correction = nullptr);

    // Process without the output step: leaves the block's complex audio,
    // whose real plus imaginary part is what would be heard, in
    // re1/im1[0..2047], at the input's scale (a tone in the band comes out
    // as loud as it went in), for a stage such as the AGC to work on
    // before the output step. Touches neither gain nor outSamples.
    void Filter(ReceiverState& st, DspHost& host, const InputCorrection* correction = nullptr);

    // Forgets the input seen so far, as if the receiver had just opened.
    void Reset();

    // Bins kept around the band on either side: the transitions and the
    // first stop band lie within them, and what lies beyond is below
    // -100 dB of the filter anyway.
    static constexpr int kMargin = 24;
    static constexpr int kBins = kSliceBins + 2 * kMargin;  // 255

private:
    // The last two blocks, the newer in the upper half when !rotated_.
    alignas(64) std::array<float, kTransformSize> inRe_{};
    alignas(64) std::array<float, kTransformSize> inIm_{};
    alignas(64) std::array<float, kTransformSize> xRe_{};
    alignas(64) std::array<float, kTransformSize> xIm_{};
    alignas(64) std::array<float, kTransformSize> yRe_{};
    alignas(64) std::array<float, kTransformSize> yIm_{};
    alignas(64) std::array<float, kTransformSize> outRe_{};
    alignas(64) std::array<float, kTransformSize> outIm_{};
    alignas(64) std::array<float, kTransformSize> spectrum_{};
    // The filter's transform at bins -kMargin..206 + kMargin from the
    // carrier's bin.
    std::array<float, kBins> gRe_{}, gIm_{};
    bool rotated_ = false;
};

}  // namespace vorlix
