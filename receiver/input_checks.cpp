#include "receiver/input_checks.h"

#include <algorithm>
#include <cmath>

namespace vorlix {

InputFindings InputChecks::Add(const BlockMeasure& block, const std::optional<IqCorrection>& balance,
                               bool balanceFollowsInput) {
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
    const Covariance c = CovarianceOf(total_.moments);

    found.clipping = total_.fullScaleI + total_.fullScaleQ >= kClippedSamples;
    const double dcLimit = kDcFraction * 32768;
    if (std::abs(c.meanI) >= dcLimit || std::abs(c.meanQ) >= dcLimit) {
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

    if (balanceFollowsInput) return found;
    const std::optional<IqError> error = ErrorOf(balance ? Corrected(c, *balance) : c);
    if (error) {
        const double rejection = ImageRejectionDb(*error);
        if (rejection < kImageRejectionDb) found.iqError = InputFindings::Balance{*error, rejection};
    }
    return found;
}

void InputChecks::Restart() {
    blocks_ = 0;
    next_ = 0;
    total_ = {};
}

}  // namespace vorlix
