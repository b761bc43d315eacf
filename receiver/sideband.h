// The upper sideband is heard by running the lower-sideband chain on the
// mirrored band: with the imaginary part negated, a component at +f comes
// in at -f, so the band just above a carrier c lies just below -c, where
// the chain listens. Everything the user sees keeps to the band as it is on
// the air: the tuning slider's position v names the carrier that the user
// sees, and the chain is given the position of the mirrored carrier.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "receiver/dsp.h"

namespace vorlix {

enum class Sideband { kLower, kUpper };

// Width of the band heard beside the carrier: 206 bins, 2414.0625 Hz.
inline constexpr double kHeardBandHz = (kSliceBins - 1) * kBinHz;

// The position the chain reads for slider position v (0..1700). The
// mirrored carriers run the other way, so the slider still rises with the
// frequency.
constexpr int ChainPosition(Sideband sideband, int v) {
    return sideband == Sideband::kLower ? v : kTuningMax - v;
}

// The suppressed carrier, in Hz of the band as captured, at slider
// position v: from -19828.125 to +20015.625 Hz for the lower sideband, from
// -20015.625 to +19828.125 Hz for the upper.
constexpr double CarrierHz(Sideband sideband, int v) {
    return sideband == Sideband::kLower ? CarrierHz(v) : -CarrierHz(kTuningMax - v);
}

// The band heard at slider position v, lowest and highest frequency.
struct HeardBand {
    double lowHz;
    double highHz;
};
constexpr HeardBand BandHeard(Sideband sideband, int v) {
    const double carrier = CarrierHz(sideband, v);
    return sideband == Sideband::kLower ? HeardBand{carrier - kHeardBandHz, carrier}
                                        : HeardBand{carrier, carrier + kHeardBandHz};
}

// The slider position whose carrier lies nearest to `hz`; a carrier exactly
// half-way between two positions takes the higher one. Not limited to the
// slider's range: a frequency beyond it gives a position beyond 0..1700
// (and NaN gives INT_MIN).
inline int NearestPosition(Sideband sideband, double hz) {
    // Carriers lie two bins apart; 0 Hz is position 846 for the lower
    // sideband and 854 for the upper.
    const double zero = sideband == Sideband::kLower ? 846.0 : 854.0;
    const double steps = std::floor(hz / (2 * kBinHz) + zero + 0.5);
    if (!(steps > std::numeric_limits<int>::min() + 1.0)) return std::numeric_limits<int>::min();
    if (steps > std::numeric_limits<int>::max() - 1.0) return std::numeric_limits<int>::max();
    return static_cast<int>(steps);
}

// Mirrors interleaved I/Q in place: the imaginary part (right channel) is
// negated, -32768 becoming 32767 as the nearest sample there is.
inline void MirrorBand(std::span<int16_t> interleaved) {
    for (size_t i = 1; i < interleaved.size(); i += 2) {
        const int16_t q = interleaved[i];
        interleaved[i] = q == std::numeric_limits<int16_t>::min() ? std::numeric_limits<int16_t>::max()
                                                                  : static_cast<int16_t>(-q);
    }
}

}  // namespace vorlix
