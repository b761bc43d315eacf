// The gain slider's rule: value v in 0..60 gives the linear gain
// floor(exp(v / 60 * 6.908)), from 1 to 1000 in uneven steps.
#pragma once

#include <cmath>

namespace vorlix {

inline constexpr int kGainSliderMax = 60;

inline double GainFromSlider(int v) {
    // The literal 6.908, not ln 1000: the steps users know come from it.
    return std::floor(std::exp(static_cast<double>(v) / 60.0 * 6.908));
}

}  // namespace vorlix
