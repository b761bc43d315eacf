// The frequencies the window reads out: offsets in the band as captured,
// or, once the front end's frequency is known (--lo, or the radio through
// hamlib), the radio frequencies of a dial, "7 053.047 kHz".
#pragma once

#include <QString>
#include <optional>

#include "receiver/sideband.h"

namespace vorlix::ui {

// `hz` to the hertz as a dial shows it: kilohertz with three decimals,
// thousands set apart by a blank: "7 053.047 kHz", "-1.195 kHz".
QString DialText(double hz);

// A frequency of the band as captured, `offsetHz` from 0 Hz: "-1195 Hz",
// or the dial's "7 047.211 kHz" when the front end's frequency `loHz` is
// known.
QString FrequencyReadout(double offsetHz, std::optional<double> loHz);

// The tuning slider's tooltip at slider position v: the carrier and the
// band heard, "Carrier 5953.1 Hz · hears 3539 to 5953 Hz", or on the dial
// "Carrier 7 052.953 kHz · hears 7 050.539 to 7 052.953 kHz".
QString TuningToolTip(int v, Sideband sideband = Sideband::kLower, std::optional<double> loHz = std::nullopt);
// Its two halves: the carrier, "5953.1 Hz" or "7 052.953 kHz", and the
// band heard, "3539 to 5953 Hz" or "7 050.539 to 7 052.953 kHz".
QString CarrierText(int v, Sideband sideband, std::optional<double> loHz);
QString BandHeardText(int v, Sideband sideband, std::optional<double> loHz);

}  // namespace vorlix::ui
