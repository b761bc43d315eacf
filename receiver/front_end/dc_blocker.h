// Removes the DC offset of each input channel, the steady tone a sound
// card adds at 0 Hz, and changes nothing a listener hears besides.
//
// A high-pass well below the audio band, run at the block rate: the offset
// of each channel is followed by a one-pole smoothing of the block means,
//     m_k = m_(k-1) + (mean_k - m_(k-1)) / 4,
// a time constant of three and a half blocks (0.15 s), a corner near 1 Hz;
// block k then loses a ramp that runs from m_(k-1) at its first frame to
// m_k at its last, so the offset taken away has no steps. A steady offset
// is gone to the last bit after a few seconds, and already the first block
// loses its own mean. What the ramp takes besides lies within a few tens of
// Hz of 0 Hz: a station's audio beyond that keeps its level to a few
// thousandths of a dB. Per-sample filtering would cost far more for the
// same result.
#pragma once

#include <array>

#include "receiver/front_end/input_correction.h"
#include "receiver/front_end/input_moments.h"

namespace vorlix {

class DcBlocker {
public:
    static constexpr double kSmoothing = 0.25;

    // Adds a block of the input; the offsets of I and Q to subtract from
    // it, in sample units.
    std::array<Ramp, 2> Add(const InputMoments& block);
    // The offsets now followed, I and Q, in sample units.
    std::array<double, 2> Offsets() const { return offset_; }

private:
    bool started_ = false;
    std::array<double, 2> offset_{};
};

}  // namespace vorlix
