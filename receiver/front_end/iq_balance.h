// I/Q balance: the gain and phase error of a quadrature front end, the
// image rejection it leaves, its correction, and its blind estimation from
// the band itself.
//
// The error model, the one every direct-conversion front end follows to
// first order: the Q branch has a gain g and its local oscillator a phase
// error phi against the I branch, so that
//     I' = I,   Q' = g (Q cos phi + I sin phi).
// A complex tone then comes out with its mirror image on the other side of
// 0 Hz, |nu|^2 / |mu|^2 of its power below it, where
//     |mu|^2 = (1 + 2 g cos phi + g^2) / 4,  |nu|^2 = (1 - 2 g cos phi + g^2) / 4.
//
// The estimator. A band of many independent stations and noise is, to a
// very good approximation, a proper (second-order circular) complex
// signal: E[z^2] = 0, that is E[I^2] = E[Q^2] and E[IQ] = 0. The error
// model breaks exactly this, and in a way that can be undone in closed form:
//     g = sqrt(E[Q'^2] / E[I'^2]),   sin phi = E[I'Q'] / sqrt(E[I'^2] E[Q'^2]),
// and the correction that makes the band proper again is
//     Q = a Q' + b I',  a = 1 / (g cos phi),  b = -tan phi,
// a Gram-Schmidt step: Q' loses its projection on I' and is scaled to the
// power of I'. I is the reference and keeps its level. This is the
// second-order ("circularity-based") blind compensation of
//     M. Valkama, M. Renfors, V. Koivunen, "Blind signal estimation in
//     conjugate signal models with application to I/Q imbalance
//     compensation", IEEE Signal Processing Letters 12(11), 2005;
//     L. Anttila, M. Valkama, M. Renfors, "Circularity-based I/Q imbalance
//     compensation in wideband direct-conversion receivers", IEEE Trans.
//     Vehicular Technology 57(4), 2008,
// in its feed-forward, frequency-independent form: the statistics are
// taken on the raw input, so the correction never feeds back on itself and
// cannot oscillate, and it is exact for the model above, which a sound
// card and a front end without filters of their own in I and Q follow.
//
// A band also carries what is not circular and not the error's doing: a
// real signal on one channel or both (hum, a tone, noise picked up after
// the front end), an AM station centred at 0 Hz. Taken into these sums it
// would be "corrected" into images of its own. So the statistics are not
// taken on the whole input but on the frequency pairs (a bin and its
// mirror) where one side is much stronger than the other, which a real
// signal never makes (see mirror_pairs.h); the closed form above holds for
// them as it does for the whole band.
//
// The statistics are sums over blocks, kept with exponential forgetting
// (a time constant of about 10 s) and weighted by power: a strong station
// dominates the estimate within a block of its arrival, a quiet band
// changes an estimate made on strong signals only slowly, and at the start,
// before the forgetting matters, the estimate is the plain mean of all
// that came, so it converges as fast as the band allows. Bin 0 and its
// neighbours are left out, so a DC offset does not bias it. Everything is
// double-precision arithmetic in a fixed order on sums that the same
// block gives with the same bits on every machine: the same blocks give
// the same correction, bit for bit.
#pragma once

#include <optional>

#include "receiver/front_end/input_moments.h"
#include "receiver/front_end/mirror_pairs.h"

namespace vorlix {

// Gain and phase error of Q against I, as in the model above: Q' carries
// the gain gainDb (dB) and leads its proper phase by phaseDeg (degrees).
struct IqError {
    double gainDb = 0;
    double phaseDeg = 0;
    bool operator==(const IqError&) const = default;
};

// The largest error the estimator reports and the fixed correction takes:
// beyond them a front end is broken, not unbalanced (the input checks say
// what is wrong), and a correction would only amplify noise.
inline constexpr double kMaxIqGainDb = 10;
inline constexpr double kMaxIqPhaseDeg = 45;

// Power of a tone over that of its mirror image, in dB, for the error;
// +infinity for none.
double ImageRejectionDb(const IqError& error);

// Q' of the model from a band's I and Q; what a front end with this error
// does (the band writer applies it, tests too).
struct IqDistortion {
    double gain, cosPhi, sinPhi;
    explicit IqDistortion(const IqError& error);
    double Q(double i, double q) const { return gain * (q * cosPhi + i * sinPhi); }
};

// The correction Q = a Q' + b I'. The identity is a = 1, b = 0.
struct IqCorrection {
    double a = 1;
    double b = 0;
    bool operator==(const IqCorrection&) const = default;
};

// The exact inverse of the model for this error.
IqCorrection CorrectionFor(const IqError& error);

// The covariance of the band after a correction: what it leaves of the error.
Covariance Corrected(const Covariance& c, const IqCorrection& correction);

// The error that a covariance shows, limited to the ranges above; none when
// either channel carries less than a quarter of a quantisation step of
// power, where there is nothing to estimate from.
std::optional<IqError> ErrorOf(const Covariance& c);
// The correction that takes that error away. Within the ranges it is
// formed with square roots and the four operations alone, which IEEE
// arithmetic rounds the same on every machine.
std::optional<IqCorrection> CorrectionOf(const Covariance& c);

class IqBalanceEstimator {
public:
    // Blocks measured in the time constant of the forgetting: 10 s, one
    // block in kPairsEveryBlocks.
    static constexpr double kTimeConstantBlocks = 234.0 / kPairsEveryBlocks;

    // Adds one block: the moments of its uneven pairs (MirrorPairs::uneven).
    void Add(const InputMoments& block);
    // Forgets everything but `recent`: the error has changed, as when the
    // radio moved to another band, and what came before only misleads.
    void Restart(const InputMoments& recent) { sums_ = recent; }
    // The error seen so far, and its correction; none before the band
    // carried anything. The correction leaves out, in full or in part, an
    // error whose images would lie 50 to 60 dB down or lower: there the
    // estimate is no better than the band lets it be, and correcting it
    // could only add images.
    std::optional<IqError> Estimate() const;
    std::optional<IqCorrection> Correction() const;

private:
    InputMoments sums_;
};

}  // namespace vorlix
