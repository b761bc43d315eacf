// What a block holds at each frequency and its mirror on the other side
// of 0 Hz, split by what an I/Q gain and phase error can be read from.
//
// An error of Q against I puts a copy of each frequency's content at its
// mirror, weak (the image rejection below it) and conjugated, so that the
// two bins are correlated in a way that the error alone decides. Where one
// side of a pair is much stronger than the other, the pair is a station
// and its image, or a station and noise: circular content whose
// correlation across the pair is only the error's. Where both sides are
// near equal, the pair may be a real signal (hum, a tone or noise picked
// up by one channel or both, an AM station centred at 0 Hz), whose two
// sides are each other's conjugate whatever the error: correlated as
// strongly as an error of many dB would make them, and telling nothing of
// it. The estimate reads the uneven pairs alone; the even ones tell the
// input checks what else the band carries.
//
// Both are kept as the second-order statistics of a band with no mean:
// E|z|^2 and E[z^2] of the part of the block, z = I + iQ, in sample units
// squared per frame, as a time-domain sum over the block would give them
// if the band held that part alone. From them the same closed-form
// estimate and correction of the balance follow.
//
// The block is taken through the chain's own transform (2048 points, the
// same bits on every path) and a Hann window applied as three taps on the
// bins, with the four operations alone: the same block gives the same
// sums on every machine.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "receiver/front_end/input_moments.h"
#include "receiver/receiver_state.h"

namespace vorlix {

struct PairSums {
    double power = 0;               // E|z|^2
    std::complex<double> square{};  // E[z^2]

    PairSums& operator+=(const PairSums& o) {
        power += o.power;
        square += o.square;
        return *this;
    }
    bool operator==(const PairSums&) const = default;
    // The same as the sums of a block of that many frames with these
    // statistics and no mean, which the balance estimate and the checks
    // take.
    InputMoments AsMoments(double frames = kBlockFrames) const;
};

struct MirrorPairs {
    // The pairs with one side at least kUnevenRatio times the other's
    // power, each weighted by its power over theirs all: a station's own
    // bins count, the skirts of its window, where a real signal's bins
    // may come out uneven beside it, next to nothing. Any weights leave
    // the error that circular content shows as it is.
    PairSums uneven;
    PairSums even;
    // 1 for a block measured, 0 for one left out (all sums zero).
    int measured = 0;
    bool operator==(const MirrorPairs&) const = default;
};

// The front end measures one block in this many: the transform costs
// about a third of the chain's block, and the balance and the checks,
// which judge a second and more, lose little by a quarter of its blocks.
inline constexpr int kPairsEveryBlocks = 4;

// A station over its image, at the largest error the balance takes
// (10 dB, 45 degrees), is still 6 dB stronger; two independent bins of
// noise differ by as much about every other pair.
inline constexpr double kUnevenRatio = 4;
// Pairs within this many bins of 0 Hz are left out: a DC offset and the
// carrier of an AM station at 0 Hz spread into them through the window.
inline constexpr int kPairsFromBin = 3;

// One block of interleaved 16-bit frames, left (I), right (Q).
MirrorPairs MeasureMirrorPairs(std::span<const int16_t, kBlockSamples> samples);

}  // namespace vorlix
