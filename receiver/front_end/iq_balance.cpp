#include "receiver/front_end/iq_balance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vorlix {
namespace {

constexpr double kDegree = std::numbers::pi / 180;
// A quarter of a quantisation step squared: below it a channel carries
// nothing an error could be read from.
constexpr double kLeastPower = 0.25;
// Images that an estimate puts 60 dB or more below their stations are
// corrected not at all, those 50 dB or less in full, and in between in
// part (as |E[z^2]|^2 / (E|z|^2)^2, four times the images' power ratio).
// An error that small is beyond what the estimate can tell from the noise
// and the real signals of a band: in 10 s of a station 50 dB above
// another band's noise in its image's bins, what the noise does to the
// estimate alone leaves images some 70 dB down, where the band without a
// correction had them lower still.
constexpr double kFaintImages = 4e-6;
constexpr double kClearImages = 4e-5;

}  // namespace

double ImageRejectionDb(const IqError& error) {
    const double g = std::pow(10.0, error.gainDb / 20);
    const double c = 2 * g * std::cos(error.phaseDeg * kDegree);
    const double image = 1 - c + g * g;
    if (!(image > 0)) return std::numeric_limits<double>::infinity();
    return 10 * std::log10((1 + c + g * g) / image);
}

IqDistortion::IqDistortion(const IqError& error)
    : gain(std::pow(10.0, error.gainDb / 20)), cosPhi(std::cos(error.phaseDeg * kDegree)),
      sinPhi(std::sin(error.phaseDeg * kDegree)) {}

IqCorrection CorrectionFor(const IqError& error) {
    const IqDistortion d(error);
    return {1 / (d.gain * d.cosPhi), -d.sinPhi / d.cosPhi};
}

Covariance Corrected(const Covariance& c, const IqCorrection& k) {
    Covariance out = c;
    out.meanQ = k.a * c.meanQ + k.b * c.meanI;
    out.iq = k.a * c.iq + k.b * c.ii;
    out.qq = k.a * k.a * c.qq + 2 * k.a * k.b * c.iq + k.b * k.b * c.ii;
    return out;
}

std::optional<IqError> ErrorOf(const Covariance& c) {
    if (!(c.ii >= kLeastPower && c.qq >= kLeastPower)) return std::nullopt;
    const double gainDb = 10 * std::log10(c.qq / c.ii);
    const double sinPhi = std::clamp(c.iq / std::sqrt(c.ii * c.qq), -1.0, 1.0);
    return IqError{std::clamp(gainDb, -kMaxIqGainDb, kMaxIqGainDb),
                   std::clamp(std::asin(sinPhi) / kDegree, -kMaxIqPhaseDeg, kMaxIqPhaseDeg)};
}

std::optional<IqCorrection> CorrectionOf(const Covariance& c) {
    if (!(c.ii >= kLeastPower && c.qq >= kLeastPower)) return std::nullopt;
    // g^2 = qq / ii within +-kMaxIqGainDb, sin^2 phi = iq^2 / (ii qq) within
    // sin^2 kMaxIqPhaseDeg = 1/2.
    static_assert(kMaxIqGainDb == 10 && kMaxIqPhaseDeg == 45);
    constexpr double gainLimit = 10;
    const bool inRange = c.qq <= gainLimit * c.ii && c.ii <= gainLimit * c.qq && 2 * c.iq * c.iq <= c.ii * c.qq;
    if (!inRange) return CorrectionFor(*ErrorOf(c));
    const double root = std::sqrt(c.ii * c.qq - c.iq * c.iq);
    return IqCorrection{c.ii / root, -c.iq / root};
}

void IqBalanceEstimator::Add(const InputMoments& block) {
    sums_.Scale(1 - 1 / kTimeConstantBlocks);
    sums_ += block;
}

std::optional<IqError> IqBalanceEstimator::Estimate() const { return ErrorOf(CovarianceOf(sums_)); }

std::optional<IqCorrection> IqBalanceEstimator::Correction() const {
    const Covariance c = CovarianceOf(sums_);
    const std::optional<IqCorrection> full = CorrectionOf(c);
    if (!full) return full;
    // |E[z^2]|^2 / (E|z|^2)^2, four times the image's power over the
    // station's, in the four operations alone.
    const double power = c.ii + c.qq;
    const double kappa2 = ((c.ii - c.qq) * (c.ii - c.qq) + 4 * c.iq * c.iq) / (power * power);
    const double weight = std::clamp((kappa2 - kFaintImages) / (kClearImages - kFaintImages), 0.0, 1.0);
    return IqCorrection{1 + weight * (full->a - 1), weight * full->b};
}

}  // namespace vorlix
