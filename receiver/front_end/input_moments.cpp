/*
 * Gathers each block's sums of I, Q, their squares and their product, together with counts of
 * full-scale samples, and turns accumulated sums into means and covariances. Whole sets of sums
 * can be added, subtracted and scaled, which lets windows and forgetting be built from them.
 * MeasureBlock uses the loops that FastestLoops returns, and every form gives the plain loop's
 * result.
 */
#include "receiver/front_end/input_moments.h"

namespace vorlix {

InputMoments& InputMoments::operator+=(const InputMoments& o) {
    frames += o.frames;
    sumI += o.sumI;
    sumQ += o.sumQ;
    sumII += o.sumII;
    sumQQ += o.sumQQ;
    sumIQ += o.sumIQ;
    return *this;
}

InputMoments& InputMoments::operator-=(const InputMoments& o) {
    frames -= o.frames;
    sumI -= o.sumI;
    sumQ -= o.sumQ;
    sumII -= o.sumII;
    sumQQ -= o.sumQQ;
    sumIQ -= o.sumIQ;
    return *this;
}

void InputMoments::Scale(double factor) {
    frames *= factor;
    sumI *= factor;
    sumQ *= factor;
    sumII *= factor;
    sumQQ *= factor;
    sumIQ *= factor;
}

Covariance CovarianceOf(const InputMoments& m) {
    // The negated test also returns zeros when frames is NaN, not only when it is zero or
    // negative.
    if (!(m.frames > 0)) return {};
    Covariance c;
    c.meanI = m.sumI / m.frames;
    c.meanQ = m.sumQ / m.frames;
    c.ii = m.sumII / m.frames - c.meanI * c.meanI;
    c.qq = m.sumQQ / m.frames - c.meanQ * c.meanQ;
    c.iq = m.sumIQ / m.frames - c.meanI * c.meanQ;
    return c;
}

namespace {

// The sums as 64-bit integers: exact, whatever the order.
BlockMeasure MeasureBlockPlain(std::span<const int16_t, kBlockSamples> samples) {
    int64_t sumI = 0, sumQ = 0, sumII = 0, sumQQ = 0, sumIQ = 0;
    int32_t fullI = 0, fullQ = 0;
    for (size_t f = 0; f < kBlockFrames; ++f) {
        const int32_t i = samples[2 * f];
        const int32_t q = samples[2 * f + 1];
        sumI += i;
        sumQ += q;
        // Each product fits in int32, since it is at most 32768^2 = 2^30.
        sumII += i * i;
        sumQQ += q * q;
        sumIQ += i * q;
        // A sample of -32768 counts as well, because it lies below -32767.
        fullI += i >= kFullScale || i <= -kFullScale;
        fullQ += q >= kFullScale || q <= -kFullScale;
    }
    BlockMeasure m;
    m.moments = {kBlockFrames,
                 static_cast<double>(sumI),
                 static_cast<double>(sumQ),
                 static_cast<double>(sumII),
                 static_cast<double>(sumQQ),
                 static_cast<double>(sumIQ)};
    m.fullScaleI = fullI;
    m.fullScaleQ = fullQ;
    return m;
}

}  // namespace

BlockMeasure MeasureBlockWith(DspLoops loops, std::span<const int16_t, kBlockSamples> samples) {
    switch (loops) {
#if VORLIX_FOURIER_X86
        case DspLoops::kAvx512: return MeasureBlockAvx512(samples);
#endif
        default: return MeasureBlockPlain(samples);
    }
}

BlockMeasure MeasureBlock(std::span<const int16_t, kBlockSamples> samples) {
    return MeasureBlockWith(FastestLoops(), samples);
}

}  // namespace vorlix
