#include "receiver/front_end/mirror_pairs.h"

#include <array>

#include "receiver/fourier/fourier_paths.h"

namespace vorlix {
namespace {

constexpr int kN = kBlockFrames;
// Parseval with the window: sum over bins of |X|^2 = N sum over frames of
// |w z|^2, and the Hann window's mean square is 3/8.
constexpr double kPerFrame = 1.0 / (double{kN} * kN * 0.375);

}  // namespace

InputMoments PairSums::AsMoments(double frames) const {
    InputMoments m;
    m.frames = frames;
    m.sumII = frames * (power + square.real()) / 2;
    m.sumQQ = frames * (power - square.real()) / 2;
    m.sumIQ = frames * square.imag() / 2;
    return m;
}

MirrorPairs MeasureMirrorPairs(std::span<const int16_t, kBlockSamples> samples) {
    alignas(64) std::array<float, kN> inRe, inIm, re, im;
    for (int f = 0; f < kN; ++f) {
        inRe[f] = samples[2 * f];
        inIm[f] = samples[2 * f + 1];
    }
    using namespace FourierLib;
    TransformWith(FastestPath(), kN, inRe.data(), inIm.data(), re.data(), im.data(), false);

    // The Hann window, 1/2 - 1/2 cos(2 pi n / N), applied to the transform:
    // half the bin less a quarter of each neighbour. The pairs measured
    // never reach bin 0, so neither neighbour wraps around, and the loop
    // is plain enough for the compiler to run in vectors.
    alignas(64) std::array<double, kN> wRe, wIm;
    for (int k = kPairsFromBin - 1; k < kN - kPairsFromBin + 2; ++k) {
        wRe[k] = 0.5 * double{re[k]} - 0.25 * (double{re[k - 1]} + double{re[k + 1]});
        wIm[k] = 0.5 * double{im[k]} - 0.25 * (double{im[k - 1]} + double{im[k + 1]});
    }

    MirrorPairs pairs;
    pairs.measured = 1;
    // The uneven pairs, each weighted by its own power.
    double weights = 0, weightedPower = 0, weightedRe = 0, weightedIm = 0;
    double evenPower = 0, evenRe = 0, evenIm = 0;
    for (int k = kPairsFromBin; k < kN / 2; ++k) {
        const std::complex<double> a(wRe[k], wIm[k]);
        const std::complex<double> b(wRe[kN - k], wIm[kN - k]);
        const double pa = a.real() * a.real() + a.imag() * a.imag();
        const double pb = b.real() * b.real() + b.imag() * b.imag();
        const double power = pa + pb;
        // Both bins of the pair stand in the sum of z^2: twice their
        // product, written out, as the rest, in plain operations.
        const std::complex<double> square(2 * (a.real() * b.real() - a.imag() * b.imag()),
                                          2 * (a.real() * b.imag() + a.imag() * b.real()));
        // Without a branch, which noise pairs would mispredict half the
        // time: a factor of 1 or 0, each product and sum exact with it.
        const double uneven = pa >= kUnevenRatio * pb || pb >= kUnevenRatio * pa ? 1.0 : 0.0;
        const double even = 1.0 - uneven;
        const double weight = uneven * power;
        weights += weight;
        weightedPower += weight * power;
        weightedRe += weight * square.real();
        weightedIm += weight * square.imag();
        evenPower += even * power;
        evenRe += even * square.real();
        evenIm += even * square.imag();
    }
    pairs.even.power = evenPower * kPerFrame;
    pairs.even.square = std::complex<double>(evenRe * kPerFrame, evenIm * kPerFrame);
    const std::complex<double> weightedSquare(weightedRe, weightedIm);
    if (weights > 0) {
        pairs.uneven.power = weightedPower / weights * kPerFrame;
        pairs.uneven.square = weightedSquare / weights * kPerFrame;
    }
    return pairs;
}

}  // namespace vorlix
