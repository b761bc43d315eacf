// What the input checks, the DC blocker and the I/Q balance estimator know
// of a block: sums of the samples, of their squares and of their products,
// and the samples at full scale. One pass over the block serves all three.
#pragma once

#include <cstdint>
#include <span>

#include "receiver/dsp_loops.h"
#include "receiver/receiver_state.h"

namespace vorlix {

// Sums over frames of I (left) and Q (right), in 16-bit sample units. Over
// one block they are whole numbers below 2^53, so double holds them
// exactly and the order of summation does not change a bit.
struct InputMoments {
    double frames = 0;
    double sumI = 0;
    double sumQ = 0;
    double sumII = 0;
    double sumQQ = 0;
    double sumIQ = 0;

    InputMoments& operator+=(const InputMoments& o);
    InputMoments& operator-=(const InputMoments& o);
    // Every sum times `factor`, as the forgetting of older blocks does.
    void Scale(double factor);
    bool operator==(const InputMoments&) const = default;
};

// Means and (co)variances about the means, in sample units and their squares.
struct Covariance {
    double meanI = 0;
    double meanQ = 0;
    double ii = 0;
    double qq = 0;
    double iq = 0;
};

// Zero for no frames.
Covariance CovarianceOf(const InputMoments& m);

// Samples at full scale (32767, -32767 or -32768): where a clipping sound
// card or front end leaves them.
inline constexpr int kFullScale = 32767;

struct BlockMeasure {
    InputMoments moments;
    int32_t fullScaleI = 0;
    int32_t fullScaleQ = 0;
    bool operator==(const BlockMeasure&) const = default;
};

// One block of interleaved 16-bit frames, left (I), right (Q).
BlockMeasure MeasureBlock(std::span<const int16_t, kBlockSamples> samples);
// The same with the given loops, which must be available; every form gives
// the same result.
BlockMeasure MeasureBlockWith(DspLoops loops, std::span<const int16_t, kBlockSamples> samples);

#if VORLIX_FOURIER_X86
BlockMeasure MeasureBlockAvx512(std::span<const int16_t, kBlockSamples> samples);
#endif

}  // namespace vorlix
