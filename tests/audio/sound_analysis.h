// Measurements on recorded sound: the level of a tone in 5 ms windows, the
// lag at which one recording follows another, gaps, and a tone's level.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vorlix::test {

inline constexpr size_t kWindowFrames = 240;
inline constexpr double kWindowSeconds = 0.005;

// The level of a tone, window by window, as a fraction of `fullAmplitude`.
struct Heard {
    Heard(const std::vector<double>& samples, double fullAmplitude);

    std::vector<double> level;
    std::optional<size_t> onset;  // first window at a quarter of full level or more
    size_t end = 0;               // one past the last such window

    // First window after the onset from which the level stays below 3/4
    // for 100 ms (where a tone that halves has halved).
    size_t StepWindow(double below = 0.75) const;
};

// The lag, in windows up to maxLag, at which `later` follows `earlier` best.
std::optional<int> BestLag(const Heard& earlier, const Heard& later, int maxLag);

struct Gap {
    double atMs;  // after the onset of `later`
    double ms;
};
// Stretches where `later` falls below `ratio` of what `earlier` had `lag`
// windows before, while `earlier` had sound all around; the first and last
// 50 ms of `later` are left out.
std::vector<Gap> Gaps(const Heard& earlier, const Heard& later, int lag, double ratio);

// How long `heard` fell silent (below `below`) between its onset and end:
// what the server lost of a stream that had no gaps.
double SilentMs(const Heard& heard, double below);

struct ToneLevel {
    double amplitude;  // of the tone at `hz`
    double purity;     // that amplitude over the amplitude of everything
};
// Medians over 50 ms pieces between two windows.
ToneLevel MedianToneLevel(const std::vector<double>& samples, double hz, size_t fromWindow,
                          size_t toWindow);

}  // namespace vorlix::test
