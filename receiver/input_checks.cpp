/*
 * Keeps the last kWindowBlocks block measures in a ring with running totals, and judges the window
 * on each Add once the ring is full. Clipping and DC offset are judged every time; silence, a
 * silent channel or a mono input ends the judgment early. Only otherwise is the balance left after
 * the given correction judged, and it is reported once it has held steady over kSteadyBlocks
 * judgments.
 */
#include "receiver/input_checks.h"
#include <algorithm>
#include <cmath>

namespace vorlix {
namespace {

// The median of the blocks' means of one channel, in sample units.
double MedianMean(const std::array<BlockMeasure, InputChecks::kWindowBlocks>& ring, int channel) {
    std::array<double, InputChecks::kWindowBlocks> means;
    for (size_t b = 0; b < ring.size(); ++b) {
        const InputMoments& m = ring[b].moments;
        means[b] = (channel == 0 ? m.sumI : m.sumQ) / m.frames;
    }
    const auto middle = means.begin() + means.size() / 2;
    // With 24 values, nth_element puts the 13th smallest at index 12 with no larger values before
    // it, so the largest of those is the 12th smallest.
    std::nth_element(means.begin(), middle, means.end());
    const double upper = *middle;
    // An even count: the mean of the two middle values.
    return (upper + *std::max_element(means.begin(), middle)) / 2;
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
    // unbalanced_ is a ring of kSteadyBlocks + 1 judgments, and the slot after the current one was
    // written kSteadyBlocks calls ago. The current slot is cleared first, so any early return
    // leaves it empty, and a later steadiness test against it fails.
    std::optional<std::complex<double>>& unbalanced = unbalanced_[static_cast<size_t>(judged_)];
    const std::optional<std::complex<double>>& before =
        unbalanced_[static_cast<size_t>((judged_ + 1) % (kSteadyBlocks + 1))];
    judged_ = (judged_ + 1) % (kSteadyBlocks + 1);
    unbalanced.reset();
    const Covariance c = CovarianceOf(total_.moments);

    found.clipping = total_.fullScaleI + total_.fullScaleQ >= kClippedSamples;
    // 32.768 sample units with kDcFraction = 1e-3.
    const double dcLimit = kDcFraction * 32768;
    const std::array offsets = {MedianMean(ring_, 0), MedianMean(ring_, 1)};
    if (std::abs(offsets[0]) >= dcLimit || std::abs(offsets[1]) >= dcLimit) {
        found.dcOffset = std::array{offsets[0] / 32768, offsets[1] / 32768};
    }

    if (c.ii < kSilentPower && c.qq < kSilentPower) {
        found.silent = true;
        return found;
    }
    const double weaker = std::min(c.ii, c.qq);
    const double stronger = std::max(c.ii, c.qq);
    if (weaker < kSilentPower || weaker < kSilentChannelRatio * stronger) {
        // Names the weaker channel; equal powers name Q (1).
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
    const double rejection = ImageRejectionDb(*error);
    if (rejection >= kUnbalancedDb) return found;
    // E[z^2] / E|z|^2 of what the correction leaves, zero for a balanced input; it must have moved
    // by at most kSteadyChange of its size since kSteadyBlocks judgments ago.
    unbalanced = std::complex(corrected.ii - corrected.qq, 2 * corrected.iq) / (corrected.ii + corrected.qq);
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
