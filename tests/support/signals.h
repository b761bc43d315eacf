// Test signals in the receiver's formats: interleaved 16-bit I/Q in, and
// measurements of the mono audio that comes out.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlix::test {

inline constexpr double kRate = 48000.0;

// Complex tone A e^(+2 pi i f t) as left = A cos, right = A sin, from frame
// `first` on; amplitude in 16-bit units.
inline std::vector<int16_t> ComplexTone(double hz, double amplitude, int frames, long first = 0) {
    std::vector<int16_t> iq(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(first + i) / kRate;
        iq[2 * i] = static_cast<int16_t>(std::lround(amplitude * std::cos(phase)));
        iq[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
    }
    return iq;
}

// One channel of an interleaved stereo block.
inline std::vector<double> Channel(std::span<const int16_t> interleaved, int channel) {
    std::vector<double> out(interleaved.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = interleaved[2 * i + channel];
    return out;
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
