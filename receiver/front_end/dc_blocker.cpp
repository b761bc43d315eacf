#include "receiver/front_end/dc_blocker.h"

namespace vorlix {

std::array<Ramp, 2> DcBlocker::Add(const InputMoments& block) {
    const std::array<double, 2> means = {block.sumI / block.frames, block.sumQ / block.frames};
    std::array<Ramp, 2> ramps;
    for (size_t c = 0; c < 2; ++c) {
        // The first block has no earlier offset to ramp from: it loses its
        // own mean whole.
        const double previous = started_ ? offset_[c] : means[c];
        offset_[c] = previous + (means[c] - previous) * kSmoothing;
        ramps[c] = RampBetween(previous, offset_[c]);
    }
    started_ = true;
    return ramps;
}

}  // namespace vorlix
