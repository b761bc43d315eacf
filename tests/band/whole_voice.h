// The straightforward computation of a voice station's signal over the
// whole audio at once, as vorlix-band did it before it worked in pieces:
// windowed-sinc resampling, then the complex band-pass that makes the
// analytic signal. The streamed computation must give its bits exactly.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "tools/band/band_synth.h"

namespace vorlix::band::reference {

// Real and imaginary parts of the voice's analytic signal, one pair per sample at kRate.
struct Analytic {
    std::vector<float> re, im;
};

inline Analytic WholeVoice(std::span<const float> audio, int rate) {
    constexpr double kPi = std::numbers::pi;
    const auto sinc = [&](double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); };
    std::vector<float> in(audio.begin(), audio.end());
    // At kRate the audio is used as it is; otherwise a Hann-windowed sinc kernel interpolates it
    // to kRate.
    if (rate != kRate) {
        const double ratio = static_cast<double>(kRate) / rate;
        // cutoff is in cycles per input sample and reach in input samples; above kRate both scale,
        // so 96000 Hz gives ratio 0.5, cutoff 0.225 and reach 64, keeping the kernel below the new
        // Nyquist while it still spans 32 output samples each way.
        const double cutoff = 0.45 * std::min(1.0, ratio);
        const double reach = 32 / std::min(1.0, ratio);
        // Floored, so 22050 samples at 22050 Hz give exactly 48000.
        const long outFrames = static_cast<long>(std::floor(static_cast<double>(audio.size()) * ratio));
        in.assign(static_cast<size_t>(outFrames), 0.0f);
        for (long k = 0; k < outFrames; ++k) {
            const double t = static_cast<double>(k) / ratio;
            const long first = std::max(0L, static_cast<long>(std::ceil(t - reach)));
            const long last =
                std::min(static_cast<long>(audio.size()) - 1, static_cast<long>(std::floor(t + reach)));
            double acc = 0;
            for (long j = first; j <= last; ++j) {
                const double x = t - static_cast<double>(j);
                const double window = 0.5 + 0.5 * std::cos(kPi * x / reach);
                acc += audio[j] * 2 * cutoff * sinc(2 * cutoff * x) * window;
            }
            in[k] = static_cast<float>(acc);
        }
    }
    constexpr int kTaps = 511;
    constexpr int mid = kTaps / 2;
    std::vector<std::complex<double>> h(kTaps);
    const double center = (kAudioLowHz + kAudioHighHz) / 2;
    const double halfWidth = (kAudioHighHz - kAudioLowHz) / 2;
    for (int n = 0; n < kTaps; ++n) {
        const double t = 2 * kPi * n / (kTaps - 1);
        const double blackman = 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t);
        const double lowpass = 2 * halfWidth / kRate * sinc(2 * halfWidth / kRate * (n - mid)) * blackman;
        // Shifting the lowpass to the middle of kAudioLowHz..kAudioHighHz passes only that
        // positive band; the factor 2 restores the amplitude of the real signal's one half.
        h[n] = std::polar(2 * lowpass, 2 * kPi * center * (n - mid) / kRate);
    }
    Analytic out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    const long size = static_cast<long>(in.size());
    for (long i = 0; i < size; ++i) {
        std::complex<double> acc = 0;
        // The taps are centred on mid, so output i lines up with input i; terms beyond either end
        // of the audio are left out, as if it were zero there.
        const long first = std::max(0L, i + mid - (kTaps - 1));
        const long last = std::min(size - 1, i + mid);
        for (long j = first; j <= last; ++j) acc += h[i + mid - j] * static_cast<double>(in[j]);
        out.re[i] = static_cast<float>(acc.real());
        out.im[i] = static_cast<float>(acc.imag());
    }
    return out;
}

}  // namespace vorlix::band::reference
