// Test signals in the receiver's formats: interleaved 16-bit I/Q in, and
// measurements of the mono audio that comes out.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorlix::test {

inline constexpr double kRate = 48000.0;

// Frame `frame` of the complex tone A e^(+2 pi i f t) as left = A cos,
// right = A sin; amplitude in 16-bit units.
inline std::pair<int16_t, int16_t> ComplexToneFrame(double hz, double amplitude, int64_t frame) {
    const double phase = 2 * M_PI * hz * static_cast<double>(frame) / kRate;
    return {static_cast<int16_t>(std::lround(amplitude * std::cos(phase))),
            static_cast<int16_t>(std::lround(amplitude * std::sin(phase)))};
}

// The same tone as a block of interleaved frames, from frame `first` on.
inline std::vector<int16_t> ComplexTone(double hz, double amplitude, int frames, long first = 0) {
    std::vector<int16_t> iq(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto [left, right] = ComplexToneFrame(hz, amplitude, first + i);
        iq[2 * i] = left;
        iq[2 * i + 1] = right;
    }
    return iq;
}

// One channel of an interleaved stereo block.
inline std::vector<double> Channel(std::span<const int16_t> interleaved, int channel) {
    std::vector<double> out(interleaved.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = interleaved[2 * i + channel];
    return out;
}

// Where the two channels of an interleaved stereo block part: empty when
// every frame carries the same sample twice, else the frames that differ
// and the first of them, for a failure message. Runs of up to
// `toleratedRun` differing frames are let pass: PipeWire 0.3 keeps the
// channels of a flushed stream apart for about a quantum (one silent, or
// holding other sound), a plain libpulse client's stream as much as ours.
inline std::string ChannelsDiffer(std::span<const int16_t> interleaved, size_t toleratedRun = 0) {
    const size_t frames = interleaved.size() / 2;
    const auto differ = [&](size_t f) { return interleaved[2 * f] != interleaved[2 * f + 1]; };
    size_t count = 0, first = 0;
    for (size_t f = 0; f < frames;) {
        size_t run = 0;
        while (f + run < frames && differ(f + run)) ++run;
        if (run > toleratedRun) {
            if (count == 0) first = f;
            count += run;
        }
        f += std::max<size_t>(run, 1);
    }
    if (count == 0) return {};
    return std::to_string(count) + " of " + std::to_string(frames) + " frames differ, the first at frame " +
           std::to_string(first) + " (" + std::to_string(interleaved[2 * first]) + ", " +
           std::to_string(interleaved[2 * first + 1]) + ")";
}

// Amplitude of the component at `hz` (single-bin DFT, scaled to peak).
inline double ToneAmplitude(std::span<const double> x, double hz) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sum += x[i] * std::polar(1.0, -2 * M_PI * hz * static_cast<double>(i) / kRate);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

inline double Rms(std::span<const double> x) {
    double sum = 0;
    for (const double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace vorlix::test
