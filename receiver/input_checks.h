// Looks at the input as the user's hardware delivers it and recognises
// what a new user cannot tell from a broken receiver: a mono input, a
// silent channel, clipping, a large DC offset and an I/Q error that lets
// strong stations through mirrored. Judged over the last second of input
// (24 blocks), so each is recognised about a second after it begins, and
// on statistics a band of stations and noise does not reach: none fires on
// a clean band.
#pragma once

#include <array>
#include <optional>

#include "receiver/input_moments.h"
#include "receiver/iq_balance.h"

namespace vorlix {

struct InputFindings {
    // Both channels carry less than one quantisation step (rms), -90 dBFS.
    bool silent = false;
    // One channel carries 30 dB less than the other, or nothing at all:
    // 0 for the left (I), 1 for the right (Q).
    std::optional<int> silentChannel;
    // Both carry the same signal: correlation 0.95 or more, levels within 6 dB.
    bool mono = false;
    // At least 3 samples at full scale.
    bool clipping = false;
    // Either channel's mean is 1/1000 of full scale (-60 dBFS) or more:
    // the offsets of I and Q as fractions of full scale.
    std::optional<std::array<double, 2>> dcOffset;
    // The image rejection that the input's balance leaves, after what
    // correction is applied, is below 30 dB: the error seen, and that.
    struct Balance {
        IqError error;
        double imageRejectionDb;
    };
    std::optional<Balance> iqError;

    bool Any() const { return silent || silentChannel || mono || clipping || dcOffset || iqError; }
};

class InputChecks {
public:
    static constexpr int kWindowBlocks = 24;
    static constexpr double kSilentPower = 1.0;          // sample units squared
    static constexpr double kSilentChannelRatio = 1e-3;  // 30 dB
    static constexpr double kMonoCorrelation = 0.95;
    static constexpr double kMonoLevelRatio = 4;          // 6 dB in power
    static constexpr int kClippedSamples = 3;
    static constexpr double kDcFraction = 1e-3;
    static constexpr double kImageRejectionDb = 30;

    // Adds a block as captured and judges the last second; nothing before
    // a second has come since the start or the last Restart. `balance` is
    // the correction the input gets when it is a fixed one; the check of
    // the balance is left out when the correction follows the input itself.
    InputFindings Add(const BlockMeasure& block, const std::optional<IqCorrection>& balance,
                      bool balanceFollowsInput);
    // Forgets what came so far: after Off, a second of new input first.
    void Restart();

private:
    std::array<BlockMeasure, kWindowBlocks> ring_{};
    int blocks_ = 0;  // in the ring, up to kWindowBlocks
    int next_ = 0;
    BlockMeasure total_;
};

}  // namespace vorlix
