#include "audio/pulse/rate_matcher.h"

#include <algorithm>
#include <cmath>

namespace vorlix::audio {
namespace {

// Groups after a restart that only show the start settling.
constexpr int kSettleGroups = 2;
// Groups the drift is measured over: at least (about 10 s), at most
// (a minute and a half).
constexpr size_t kMinPoints = 12;
constexpr size_t kMaxPoints = 90;
// What the measure cannot tell from agreeing clocks: the rate stays the
// nominal one while the drift is within this. One frame per second in the
// rate is 21 ppm at 48000.
constexpr double kQuietDriftPpm = 15;
constexpr double kMovedFrames = 512;
// Standard errors of the measured drift that make it sure.
constexpr double kSureErrors = 4;
// A group with a cycle this long after the one before (two blocks and a
// half: capture that comes two blocks at once comes two blocks apart) shows
// a pause of the machine or the server, not the clocks: it is not measured.
constexpr int64_t kPauseUsec = 2048 * 5 / 2 * 1'000'000LL / 48000;
// Once steering, the rate answers the lead's error (frames) with this many
// ppm at once, and adds to what it holds this many ppm a second: a loop
// that settles, critically damped, in about 8 s.
constexpr double kSettleSeconds = 8;
constexpr double kLeadGain = 2 / kSettleSeconds / 48000 * 1e6;
constexpr double kHoldGain = 1 / (kSettleSeconds * kSettleSeconds) / 48000 * 1e6;
// The lead a group of cycles holds on average lies between one block and
// two, where capture that comes two blocks at once finds the cursor a block
// away from either end of the ring; while it steers, the loop keeps it near
// the top, where a block that comes late still finds the most in hand.
constexpr double kSteeredTarget = 2 * 2048 - 256;
// No sound card's clock is further off than this.
constexpr double kMostPpm = 5000;

struct Fit {
    bool valid = false;
    double slope = 0, error = 0;  // frames per second, and its standard error
};

// The least-squares slope of the lead over the points from `from` to `to`.
template <class It>
Fit FitSlope(It from, It to) {
    Fit fit;
    const auto n = static_cast<double>(to - from);
    if (n < 3) return fit;
    double mt = 0, ml = 0;
    for (It p = from; p != to; ++p) mt += p->seconds, ml += p->lead;
    mt /= n, ml /= n;
    double tt = 0, tl = 0;
    for (It p = from; p != to; ++p)
        tt += (p->seconds - mt) * (p->seconds - mt), tl += (p->seconds - mt) * (p->lead - ml);
    if (tt <= 0) return fit;
    fit.slope = tl / tt;
    double residuals = 0;
    for (It p = from; p != to; ++p) {
        const double r = p->lead - ml - fit.slope * (p->seconds - mt);
        residuals += r * r;
    }
    fit.error = std::sqrt(residuals / (n - 2) / tt);
    fit.valid = true;
    return fit;
}

}  // namespace

void RateMatcher::Restart() {
    target_.reset();
    startLead_.reset();
    startUsec_.reset();
    groupCycles_ = 0;
    groupsSeen_ = 0;
    groupLead_ = groupSeconds_ = 0;
    paused_ = false;
    halvesAgree_ = false;
    points_.clear();
}

std::optional<uint32_t> RateMatcher::Observe(int64_t usec, double leadFrames) {
    if (!startUsec_) startUsec_ = lastUsec_ = usec;
    paused_ = paused_ || usec - lastUsec_ > kPauseUsec;
    lastUsec_ = usec;
    groupLead_ += leadFrames;
    groupSeconds_ += static_cast<double>(usec - *startUsec_) / 1e6;
    if (++groupCycles_ < kGroupCycles) return std::nullopt;
    EndGroup();
    return Steer();
}

void RateMatcher::EndGroup() {
    lastLead_ = groupLead_ / kGroupCycles;
    const double seconds = groupSeconds_ / kGroupCycles;
    const bool paused = paused_;
    groupCycles_ = 0;
    groupLead_ = groupSeconds_ = 0;
    paused_ = false;
    if (++groupsSeen_ <= kSettleGroups) return;
    if (!startLead_) {
        startLead_ = lastLead_;
        target_ = steering_ ? kSteeredTarget : lastLead_;
    }
    // Measured while the stream keeps the nominal rate; once it steers, the
    // loop holds the drift.
    if (steering_ || paused) return;
    points_.push_back({seconds, lastLead_});
    if (points_.size() > kMaxPoints) points_.pop_front();
    if (points_.size() < kMinPoints) return;
    const Fit all = FitSlope(points_.begin(), points_.end());
    if (!all.valid) return;
    // The two halves must each show it too: a window that falls behind for
    // a while, and catches up later, makes a slope of its own in one.
    const auto half = points_.begin() + static_cast<long>(points_.size() / 2);
    const Fit first = FitSlope(points_.begin(), half), second = FitSlope(half, points_.end());
    halvesAgree_ = first.valid && second.valid && first.slope * all.slope > 0 && second.slope * all.slope > 0 &&
                   std::min(std::abs(first.slope), std::abs(second.slope)) >= std::abs(all.slope) / 2;
    drift_ = all.slope / nominal_ * 1e6;
    driftError_ = all.error / nominal_ * 1e6;
}

std::optional<uint32_t> RateMatcher::Steer() {
    if (!target_) return std::nullopt;
    // A drift is taken for real only well beyond what the scatter of the
    // lead could make of agreeing clocks, and once the lead has moved its
    // way by a quarter of a block: a slope of a few seconds alone can be
    // the window's or the server's doing. Where the clocks agree, a lead
    // that started high or low stays as it is, as it always has: steering
    // would resample the output.
    const double moved = lastLead_ - *startLead_;
    const bool drifts = drift_ && halvesAgree_ &&
                        std::abs(*drift_) >= std::max(kQuietDriftPpm, kSureErrors * driftError_) &&
                        moved * *drift_ > 0 && std::abs(moved) >= kMovedFrames;
    if (!steering_ && !drifts) return std::nullopt;
    if (!steering_) {
        steering_ = true;
        target_ = kSteeredTarget;
        held_ = drifts ? *drift_ : 0;
    }
    // A lead too long is taken faster, one too short slower. What the loop
    // holds is not told as the drift: a server takes a few frames more or
    // less at each change of rate, so it differs from the drift by that.
    const double error = lastLead_ - *target_;
    const double seconds = kGroupCycles * 2048.0 / nominal_;
    // While the rate is at its limit the loop holds what it has, or it
    // would overshoot once the lead is back.
    const double wanted = held_ + kLeadGain * error;
    if (std::abs(wanted) < kMostPpm)
        held_ = std::clamp(held_ + kHoldGain * error * seconds, -kMostPpm, kMostPpm);
    const double ppm = std::clamp(held_ + kLeadGain * error, -kMostPpm, kMostPpm);
    const auto want = static_cast<uint32_t>(std::lround(nominal_ * (1 + ppm / 1e6)));
    if (want == rate_) return std::nullopt;
    rate_ = want;
    return want;
}

}  // namespace vorlix::audio
