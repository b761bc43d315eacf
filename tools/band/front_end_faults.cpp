/*
 * Runs each interleaved frame through Frame in place, rounding and clamping to 16 bits and
 * counting the samples that were out of range.
 */
#include "tools/band/front_end_faults.h"

#include <algorithm>
#include <cmath>

namespace vorlix::band {

long FaultyFrontEnd::Apply(std::span<int16_t> interleaved) const {
    long clipped = 0;
    const auto sample = [&clipped](double x) {
        const double s = std::round(x);
        if (s > 32767 || s < -32768) ++clipped;
        return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    };
    // An odd trailing sample, lacking its pair, is left as it was.
    for (size_t f = 0; f + 1 < interleaved.size(); f += 2) {
        const auto [left, right] = Frame(interleaved[f], interleaved[f + 1]);
        interleaved[f] = sample(left);
        interleaved[f + 1] = sample(right);
    }
    return clipped;
}

}  // namespace vorlix::band
