#include "receiver/front_end/input_checks.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlix {
namespace {

// Whether the blocks' means of one channel stay beyond `limit` on one side
// in at least 3 of 4 blocks.
bool SteadyOffset(const std::array<BlockMeasure, InputChecks::kWindowBlocks>& ring, int channel, double limit) {
    int above = 0, below = 0;
    for (const BlockMeasure& block : ring) {
        const InputMoments& m = block.moments;
        const double mean = (channel == 0 ? m.sumI : m.sumQ) / m.frames;
        above += mean >= limit;
        below += mean <= -limit;
    }
    return 4 * std::max(above, below) >= 3 * InputChecks::kWindowBlocks;
}

// E[z^2] over E|z|^2 of an I/Q error that leaves images 30 dB down: about
// twice the image's amplitude over the station's.
const double kTellableShare = 2 * std::pow(10.0, -30.0 / 20);
// How far the even pairs' E[z^2] may turn from the square of the offset
// for the offset to be an AM station's carrier, and how much of the even
// pairs' power it must be: a DC offset on a band of stations and noise
// leaves the even pairs turning every way.
const double kAmAngle = 10 * std::numbers::pi / 180;
constexpr double kAmShareOfEven = 0.8;
// Sidebands at least 20 dB below the carrier: 20 % modulation or more.
constexpr double kAmSidebands = 1e-2;

// Whether `now` is there and much the same as half a second before.
bool Steady(const std::optional<std::complex<double>>& now, const std::optional<std::complex<double>>& before) {
    return now && before && std::abs(*now - *before) <= InputChecks::kSteadyChange * std::abs(*now);
}

}  // namespace

InputFindings InputChecks::Add(const BlockMeasure& block, const MirrorPairs& pairs,
                               const IqCorrection& balance) {
    // The window's sums are whole numbers below 2^53, so taking the oldest
    // block out again is exact: the total never drifts.
    if (blocks_ == kWindowBlocks) {
        const BlockMeasure& oldest = ring_[static_cast<size_t>(next_)];
        total_.moments -= oldest.moments;
        total_.fullScaleI -= oldest.fullScaleI;
        total_.fullScaleQ -= oldest.fullScaleQ;
    } else {
        ++blocks_;
    }
    ring_[static_cast<size_t>(next_)] = block;
    pairs_[static_cast<size_t>(next_)] = pairs;
    next_ = (next_ + 1) % kWindowBlocks;
    uneven_ = {};
    even_ = {};
    measured_ = 0;
    for (int b = 0; b < blocks_; ++b) {
        uneven_ += pairs_[static_cast<size_t>(b)].uneven;
        even_ += pairs_[static_cast<size_t>(b)].even;
        measured_ += pairs_[static_cast<size_t>(b)].measured;
    }
    total_.moments += block.moments;
    total_.fullScaleI += block.fullScaleI;
    total_.fullScaleQ += block.fullScaleQ;

    InputFindings found;
    if (blocks_ < kWindowBlocks) return found;
    const auto now = static_cast<size_t>(judged_);
    const auto halfASecondBefore = static_cast<size_t>((judged_ + 1) % (kSteadyBlocks + 1));
    std::optional<std::complex<double>>& unbalanced = unbalanced_[now];
    std::optional<std::complex<double>>& real = real_[now];
    judged_ = (judged_ + 1) % (kSteadyBlocks + 1);
    unbalanced.reset();
    real.reset();
    const Covariance c = CovarianceOf(total_.moments);

    found.clipping = total_.fullScaleI + total_.fullScaleQ >= kClippedSamples;
    const double dcLimit = kDcFraction * 32768;
    if (SteadyOffset(ring_, 0, dcLimit) || SteadyOffset(ring_, 1, dcLimit)) {
        found.dcOffset = std::array{c.meanI / 32768, c.meanQ / 32768};
    }

    if (c.ii < kSilentPower && c.qq < kSilentPower) {
        found.silent = true;
        return found;
    }
    const double weaker = std::min(c.ii, c.qq);
    const double stronger = std::max(c.ii, c.qq);
    if (weaker < kSilentPower || weaker < kSilentChannelRatio * stronger) {
        found.silentChannel = c.ii < c.qq ? 0 : 1;
        return found;
    }
    // One signal on both channels, as a mono socket or cable makes it.
    if (c.iq >= kMonoCorrelation * std::sqrt(c.ii * c.qq) && stronger <= kMonoLevelRatio * weaker) {
        found.mono = true;
        return found;
    }

    // What the even pairs carry that is not circular: a real signal, or
    // the sidebands of an AM station about its carrier at 0 Hz.
    if (measured_ == 0) return found;
    const std::complex<double> evenSquare = even_.square / static_cast<double>(measured_);
    const std::complex<double> offset(c.meanI, c.meanQ);
    if (found.dcOffset && std::abs(evenSquare) >= kAmShareOfEven * even_.power / measured_ &&
        std::abs(evenSquare) >= kAmSidebands * std::norm(offset) &&
        std::abs(std::arg(evenSquare * std::conj(offset * offset))) <= kAmAngle) {
        found.amAtZero = std::abs(offset) / 32768;
    } else if (std::abs(evenSquare) >= kTellableShare * (c.ii + c.qq)) {
        real = evenSquare / (c.ii + c.qq);
        if (Steady(real, real_[halfASecondBefore])) {
            const double angle = std::abs(std::arg(evenSquare));
            found.realSignal = angle <= std::numbers::pi / 6 ? 0 : angle >= 5 * std::numbers::pi / 6 ? 1 : 2;
        }
    }

    const Covariance corrected = Corrected(CovarianceOf(LastSecond()), balance);
    const std::optional<IqError> error = ErrorOf(corrected);
    if (!error) return found;
    // The circularity coefficient is about twice the image's amplitude
    // against the station's: below 0.01 the images lie more than 46 dB
    // down, and the rest need not be worked out.
    const std::complex<double> kappa =
        std::complex(corrected.ii - corrected.qq, 2 * corrected.iq) / (corrected.ii + corrected.qq);
    if (std::norm(kappa) < 1e-4) return found;
    const double rejection = ImageRejectionDb(*error);
    if (rejection >= kUnbalancedDb) return found;
    unbalanced = kappa;
    if (Steady(unbalanced, unbalanced_[halfASecondBefore])) {
        found.unbalanced = InputFindings::Balance{*error, rejection};
    }
    return found;
}

void InputChecks::Restart() {
    blocks_ = 0;
    next_ = 0;
    total_ = {};
    pairs_ = {};
    uneven_ = {};
    even_ = {};
    measured_ = 0;
    unbalanced_ = {};
    real_ = {};
    judged_ = 0;
}

}  // namespace vorlix
