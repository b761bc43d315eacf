// What a real front end and sound card do to a band, for trying the
// receiver's input checks and corrections without hardware: a gain and
// phase error of Q against I, a DC offset on each channel, and a mono input
// that carries the I signal on both channels. Applied to the frames as
// they are written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "receiver/front_end/iq_balance.h"

namespace vorlix::band {

struct FrontEndFaults {
    IqError imbalance;           // of Q against I
    std::array<double, 2> dc{};  // added to I and Q, in sample units
    bool mono = false;           // both channels the I signal
    bool Any() const { return imbalance != IqError{} || dc != std::array<double, 2>{} || mono; }
};

class FaultyFrontEnd {
public:
    explicit FaultyFrontEnd(const FrontEndFaults& faults) : faults_(faults), distortion_(faults.imbalance) {}

    // One frame, in sample units: the error, then the offsets, then mono.
    std::pair<double, double> Frame(double i, double q) const {
        double left = i + faults_.dc[0];
        double right = (faults_.imbalance == IqError{} ? q : distortion_.Q(i, q)) + faults_.dc[1];
        if (faults_.mono) right = left;
        return {left, right};
    }
    // Interleaved 16-bit frames in place, rounded and held within the
    // 16-bit range; returns how many samples had to be held.
    long Apply(std::span<int16_t> interleaved) const;

private:
    FrontEndFaults faults_;
    IqDistortion distortion_;
};

}  // namespace vorlix::band
