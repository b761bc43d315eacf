#include "receiver/front_end/input_checks.h"
#include <algorithm>
#include <cmath>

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

}  // namespace

InputFindings InputChecks::Add(const BlockMeasure& block, const IqCorrection& balance) {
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
    next_ = (next_ + 1) % kWindowBlocks;
    total_.moments += block.moments;
    total_.fullScaleI += block.fullScaleI;
    total_.fullScaleQ += block.fullScaleQ;

    InputFindings found;
    if (blocks_ < kWindowBlocks) return found;
    std::optional<std::complex<double>>& unbalanced = unbalanced_[static_cast<size_t>(judged_)];
    const std::optional<std::complex<double>>& before =
        unbalanced_[static_cast<size_t>((judged_ + 1) % (kSteadyBlocks + 1))];
    judged_ = (judged_ + 1) % (kSteadyBlocks + 1);
    unbalanced.reset();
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

    const Covariance corrected = Corrected(c, balance);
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
    if (before && std::abs(*unbalanced - *before) <= kSteadyChange * std::abs(*unbalanced)) {
        found.unbalanced = InputFindings::Balance{*error, rejection};
    }
    return found;
}

void InputChecks::Restart() {
    blocks_ = 0;
    next_ = 0;
    total_ = {};
    unbalanced_ = {};
    judged_ = 0;
}

}  // namespace vorlix
