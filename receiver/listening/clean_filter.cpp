#include "receiver/listening/clean_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

#include "receiver/dsp_loops.h"
#include "receiver/fourier/fourier_lib.h"
#include "receiver/front_end/input_correction.h"

namespace vorlix {

namespace {

constexpr int kHalf = kTransformSize / 2;
constexpr int kTaps = 2 * kCleanFilterDelayFrames + 1;
static_assert(kTaps <= kBlockFrames + 1, "overlap-save keeps 4096 - taps + 1 outputs a block");

// Stop-band attenuation of the design, dB. With 2049 taps the transitions
// are then 150 Hz wide, centred on the slice's edges.
constexpr double kStopBandDb = 100.0;

// Zeroth-order modified Bessel function of the first kind, by its series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The low-pass prototype's taps at offsets 0..kDelay from its centre
// (symmetric), Kaiser-windowed sinc passing +-103.5 bins: the slice's
// 207 bins once moved to the middle.
std::vector<double> PrototypeHalf() {
    constexpr int kDelay = kCleanFilterDelayFrames;
    const double beta = 0.1102 * (kStopBandDb - 8.7);
    const double cutoff = (kSliceBins / 2.0) / kTransformSize;  // cycles per sample
    std::vector<double> h(kDelay + 1);
    for (int m = 0; m <= kDelay; ++m) {
        const double ideal =
            m == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * m) / (std::numbers::pi * m);
        const double r = static_cast<double>(m) / kDelay;
        h[m] = ideal * BesselI0(beta * std::sqrt(1 - r * r)) / BesselI0(beta);
    }
    return h;
}

// The prototype's (real) response at `d` bins from its centre.
double PrototypeResponse(const std::vector<double>& h, double d) {
    double sum = h[0];
    for (size_t m = 1; m < h.size(); ++m) {
        sum += 2 * h[m] * std::cos(2 * std::numbers::pi * static_cast<double>(m) * d / kTransformSize);
    }
    return sum;
}

}  // namespace

CleanFilter::CleanFilter() {
    // After the carrier is moved to bin 0, the slice's bins are 0..206 and
    // its middle 103. The filter is the prototype moved there and delayed
    // by kCleanFilterDelayFrames, which in this transform's convention
    // (X[k] = sum x[n] e^(+2 pi i n k / N)) turns bin j by e^(+2 pi i 1024 j
    // / 4096) = i^j. The prototype's gain at its centre is made exactly 1.
    const std::vector<double> h = PrototypeHalf();
    const double unity = PrototypeResponse(h, 0);
    constexpr int kQuarterTurns[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int p = 0; p < kBins; ++p) {
        const int j = p - kMargin;
        const double g = PrototypeResponse(h, j - (kSliceBins - 1) / 2) / unity;
        const auto& turn = kQuarterTurns[((j % 4) + 4) % 4];
        gRe_[p] = static_cast<float>(g * turn[0]);
        gIm_[p] = static_cast<float>(g * turn[1]);
    }
}

void CleanFilter::Reset() {
    inRe_.fill(0.0f);
    inIm_.fill(0.0f);
    rotated_ = false;
}

void CleanFilter::Process(ReceiverState& st, DspHost& host, const InputCorrection* correction) {
    if (st.gain.value_or(0.0) < 1.0) st.gain = 1.0;
    Filter(st, host, correction);
    WriteOutputWith(FastestLoops(), st, *st.gain);
}

void CleanFilter::Filter(ReceiverState& st, DspHost& host, const InputCorrection* correction) {
    const DspLoops loops = FastestLoops();
    if (correction != nullptr) {
        ConvertCorrectedWith(loops, st, *correction);
    } else {
        ConvertInputWith(loops, st);
    }
    // The transform's input is the previous block and this one. Each block
    // goes in where the one before the previous lay, so that nothing is
    // moved: every other block the halves lie the other way round, which
    // turns the transform's bin k by e^(+2 pi i 2048 k / 4096) = (-1)^k,
    // undone below.
    const int at = rotated_ ? 0 : kHalf;
    std::copy_n(st.re1.begin(), kBlockFrames, inRe_.begin() + at);
    std::copy_n(st.im1.begin(), kBlockFrames, inIm_.begin() + at);

    FourierLib::Fourier(kTransformSize, inRe_.data(), inIm_.data(), xRe_.data(), xIm_.data(), false, host);

    if (rotated_) {
        // Entry j is bin j + 2048, whose sign is that of j.
        for (int j = 0; j < kHalf; j += 2) {
            spectrum_[j] = xRe_[j + kHalf];
            spectrum_[j + 1] = -xRe_[j + kHalf + 1];
            spectrum_[j + kHalf] = xRe_[j];
            spectrum_[j + kHalf + 1] = -xRe_[j + 1];
        }
    } else {
        std::copy_n(xRe_.begin() + kHalf, kHalf, spectrum_.begin());
        std::copy_n(xRe_.begin(), kHalf, spectrum_.begin() + kHalf);
    }
    host.SpectrumReady(spectrum_);

    const int v = host.TuningPosition();
    assert(v >= 0 && v <= kTuningMax);
    // The carrier's bin of the forward transform; the chain's slice entry
    // k is bin carrier + k. The carrier's bin is even, so bin carrier + p
    // - kMargin has the parity of p.
    const int carrier = (SliceStart(v) + kHalf) % kTransformSize;
    static_assert(kMargin % 2 == 0);
    for (int p = 0; p < kBins; ++p) {
        const int k = (carrier + p - kMargin + kTransformSize) % kTransformSize;
        const double sign = rotated_ && p % 2 == 1 ? -1.0 : 1.0;
        const double xr = sign * xRe_[k], xi = sign * xIm_[k], gr = gRe_[p], gi = gIm_[p];
        // Bin j of the band goes to bin j of the inverse, those of negative
        // j (beyond the carrier) to the top: the same bins every block, so
        // the rest stay +0.
        const int q = (p - kMargin + kTransformSize) % kTransformSize;
        yRe_[q] = static_cast<float>(xr * gr - xi * gi);
        yIm_[q] = static_cast<float>(xr * gi + xi * gr);
    }
    rotated_ = !rotated_;
    // A whole inverse transform, not the chain's pruned one: moving the
    // band up to bins 0..254 for it would cost a turn of every output,
    // which measures slower.
    FourierLib::Fourier(kTransformSize, yRe_.data(), yIm_.data(), outRe_.data(), outIm_.data(), true, host);
    // The outputs that saw no wrap of the circular convolution.
    std::copy_n(outRe_.begin() + kHalf, kBlockFrames, st.re1.begin());
    std::copy_n(outIm_.begin() + kHalf, kBlockFrames, st.im1.begin());
}

}  // namespace vorlix
