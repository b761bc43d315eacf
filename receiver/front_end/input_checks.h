// Looks at the input as the user's hardware delivers it and recognises
// what a new user cannot tell from a broken receiver: a mono input, a
// silent channel, clipping, a large DC offset, an I/Q error that lets
// strong stations through mirrored, and what looks like one to a simpler
// eye but is none: a real signal on one channel or both, an AM station at
// 0 Hz. Judged over the last second of input
// (24 blocks), so each is recognised about a second after it begins, and
// on statistics a band of stations and noise does not reach: none fires on
// a clean band.
#pragma once

#include <array>
#include <complex>
#include <optional>

#include "receiver/front_end/input_moments.h"
#include "receiver/front_end/iq_balance.h"
#include "receiver/front_end/mirror_pairs.h"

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
    // Either channel's offset is 1/1000 of full scale (-60 dBFS) or more,
    // in at least 3 of every 4 blocks on the same side: the offsets of I
    // and Q over the second, as fractions of full scale. A station across
    // 0 Hz moves the mean of a second as much, for the few blocks in which
    // a harmonic of its voice sweeps through 0 Hz, but a real offset is
    // there in every block.
    std::optional<std::array<double, 2>> dcOffset;
    // The image rejection that the input's balance leaves, after the
    // correction applied, is below 40 dB, as read from the uneven pairs, and has been, with much the same
    // error, half a second before: the error seen, and that. An input in
    // the middle of a change (a cable pulled, a mono plug put in) looks for
    // a moment like any error at all, but not steadily. A clean band never
    // comes near: over a quarter of an hour of talking stations, one across
    // 0 Hz, the second's estimate stayed above 46 dB.
    struct Balance {
        IqError error;
        double imageRejectionDb;
    };
    std::optional<Balance> unbalanced;
    // The same, below 30 dB: worth telling.
    bool iqError() const { return unbalanced && unbalanced->imageRejectionDb < 30; }
    // A real signal that the band does not explain, as steadily: the even
    // pairs carry as much of E[z^2] as an I/Q error that left images less
    // than 30 dB down would. 0 when it is on the left (I) alone, 1 on the
    // right (Q) alone, 2 on both.
    std::optional<int> realSignal;
    // The DC offset is the carrier of an AM station at 0 Hz: the even
    // pairs' E[z^2] turns with the square of the offset, as sidebands
    // mirrored about the carrier do. Its level, as a fraction of full scale.
    std::optional<double> amAtZero;

    bool Any() const {
        return silent || silentChannel || mono || clipping || dcOffset || unbalanced || realSignal || amAtZero;
    }
};

class InputChecks {
public:
    static constexpr int kWindowBlocks = 24;
    static constexpr double kSilentPower = 1.0;          // sample units squared
    static constexpr double kSilentChannelRatio = 1e-3;  // 30 dB
    static constexpr double kMonoCorrelation = 0.95;
    static constexpr double kMonoLevelRatio = 4;  // 6 dB in power
    static constexpr int kClippedSamples = 3;
    static constexpr double kDcFraction = 1e-3;
    static constexpr double kUnbalancedDb = 40;
    static constexpr int kSteadyBlocks = 12;
    static constexpr double kSteadyChange = 0.2;  // of the circularity coefficient

    // Adds a block as captured, with its mirror pairs, and judges the last
    // second; nothing before a second has come since the start or the last
    // Restart. `balance` is the correction the input gets now.
    InputFindings Add(const BlockMeasure& block, const MirrorPairs& pairs, const IqCorrection& balance);
    // Forgets what came so far: after Off, a second of new input first.
    void Restart();
    // The uneven pairs' sums over the last second, as the balance
    // estimate takes them.
    InputMoments LastSecond() const { return uneven_.AsMoments(measured_ * double{kBlockFrames}); }

private:
    std::array<BlockMeasure, kWindowBlocks> ring_{};
    std::array<MirrorPairs, kWindowBlocks> pairs_{};
    // Their sums over the ring, added afresh each block in the ring's
    // order: they are not whole numbers, and taking the oldest out again
    // would let them drift.
    PairSums uneven_, even_;
    int measured_ = 0;  // blocks whose pairs were measured
    int blocks_ = 0;    // in the ring, up to kWindowBlocks
    int next_ = 0;
    BlockMeasure total_;
    // The circularity coefficient E[z^2] / E[|z|^2] of the corrected input
    // at the last kSteadyBlocks + 1 judgements, where its image rejection
    // was below the limit.
    std::array<std::optional<std::complex<double>>, kSteadyBlocks + 1> unbalanced_{};
    // The same for the even pairs' E[z^2] over the power, where it was as
    // large as a real signal worth telling makes it.
    std::array<std::optional<std::complex<double>>, kSteadyBlocks + 1> real_{};
    int judged_ = 0;
};

}  // namespace vorlix
