// How strong the station being heard is: the power in the passband, in dB
// of full scale, measured on each block's complex audio as the clean
// filter leaves it (before any gain, so neither the gain slider nor the
// AGC moves it), and the same read as S-units, 6 dB a unit, from an S9
// level the user gives. A complex tone of full-scale amplitude in the band
// reads 0 dBFS; noise reads its power within the band's 2414 Hz.
#pragma once

#include <span>
#include <string>

#include "receiver/receiver_state.h"

namespace vorlix {

// What a block of silence reads: below anything a 16-bit input can hold.
inline constexpr double kSilentDbfs = -200.0;

// Mean power of re + i im over the block, in dB of full scale; at least
// kSilentDbfs.
double PassbandDbfs(std::span<const float, kBlockFrames> re, std::span<const float, kBlockFrames> im);

// The reading on an S-meter: 9 at s9Dbfs, 6 dB a unit, never below 0.
double SUnits(double dbfs, double s9Dbfs);

// As a meter is read aloud: "S0".."S9" below S9 (the unit reached), and
// "S9+12" above it, in whole dB.
std::string SMeterText(double dbfs, double s9Dbfs);

}  // namespace vorlix
