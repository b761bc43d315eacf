// Measurements on recorded sound: the level of a tone in 5 ms windows, the
// lag at which one recording follows another, gaps, quiet 20 ms windows and
// a tone's level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

// A steady sound's 20 ms windows that fell quiet (below a quarter of the
// median window's level), as a listener hears a dropout; and the gaps they
// make, a gap being a run of quiet windows one after the other. Fewer gaps
// but longer ones tell a bigger lead that needs time to fill again.
inline constexpr size_t kQuietWindowFrames = 960;
struct Quiet {
    size_t windows = 0;  // looked at
    size_t quiet = 0;
    size_t gaps = 0;
    size_t longest = 0;        // windows
    std::vector<double> atMs;  // where each gap began, from the first window
    // "N of M quiet in G gaps, the longest L ms, at ms: ..." for messages.
    std::string Text() const;
};
// The windows of `samples` from `fromFrame` on, up to `toFrame`.
Quiet QuietWindows(const std::vector<double>& samples, size_t fromFrame, size_t toFrame);

struct ToneLevel {
    double amplitude;  // of the tone at `hz`
    double purity;     // that amplitude over the amplitude of everything
};
// Medians over 20 ms pieces between two windows. A server that drops a
// few ms now and then (PipeWire 0.3's null sinks on a loaded machine) spoils
// the piece each drop falls in; short pieces keep those few among many.
ToneLevel MedianToneLevel(const std::vector<double>& samples, double hz, size_t fromWindow, size_t toWindow);

}  // namespace vorlix::test
