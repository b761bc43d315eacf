#include "tools/band/band_synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>

namespace vorlix::band {

namespace {

constexpr double kPi = std::numbers::pi;

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

double Blackman(int n, int taps) {
    const double t = 2 * kPi * n / (taps - 1);
    return 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t);
}

double FromDb(double db) { return std::pow(10.0, db / 20.0); }

// Phase of frequency hz at frame n, reduced exactly enough that long bands
// do not drift.
double Phase(double hz, long n) { return 2 * kPi * std::fmod(hz * static_cast<double>(n), kRate) / kRate; }

// Complex band-pass that keeps kAudioLowHz..kAudioHighHz and rejects the
// same band at negative frequencies: real audio in, analytic signal out.
struct AnalyticFilter {
    static constexpr int kTaps = 511;
    std::vector<std::complex<double>> h;

    AnalyticFilter() : h(kTaps) {
        const double center = (kAudioLowHz + kAudioHighHz) / 2;
        const double halfWidth = (kAudioHighHz - kAudioLowHz) / 2;
        const int mid = kTaps / 2;
        for (int n = 0; n < kTaps; ++n) {
            const double lowpass = 2 * halfWidth / kRate * Sinc(2 * halfWidth / kRate * (n - mid)) * Blackman(n, kTaps);
            h[n] = std::polar(2 * lowpass, 2 * kPi * center * (n - mid) / kRate);
        }
    }

    // Output aligned with the input (the filter's delay removed).
    void Apply(std::span<const float> in, std::vector<float>& re, std::vector<float>& im) const {
        const long size = static_cast<long>(in.size());
        const int mid = kTaps / 2;
        re.assign(in.size(), 0.0f);
        im.assign(in.size(), 0.0f);
        for (long i = 0; i < size; ++i) {
            std::complex<double> acc = 0;
            const long first = std::max(0L, i + mid - (kTaps - 1));
            const long last = std::min(size - 1, i + mid);
            for (long j = first; j <= last; ++j) acc += h[i + mid - j] * static_cast<double>(in[j]);
            re[i] = static_cast<float>(acc.real());
            im[i] = static_cast<float>(acc.imag());
        }
    }
};

}  // namespace

namespace {

constexpr int kResampleHalf = 32;  // kernel half-width, input samples at 1:1

// How far either side of its position an output sample reads the input.
double ResampleReach(double ratio) { return kResampleHalf / std::min(1.0, ratio); }

}  // namespace

std::vector<float> Resample(std::span<const float> audio, int rateIn, int rateOut) {
    if (rateIn == rateOut) return {audio.begin(), audio.end()};
    const double ratio = static_cast<double>(rateOut) / rateIn;
    const double cutoff = 0.45 * std::min(1.0, ratio);  // of the input rate
    const double reach = ResampleReach(ratio);
    const long outFrames = static_cast<long>(std::floor(static_cast<double>(audio.size()) * ratio));
    std::vector<float> out(static_cast<size_t>(outFrames));
    for (long k = 0; k < outFrames; ++k) {
        const double t = static_cast<double>(k) / ratio;  // position in input samples
        const long first = std::max(0L, static_cast<long>(std::ceil(t - reach)));
        const long last = std::min(static_cast<long>(audio.size()) - 1, static_cast<long>(std::floor(t + reach)));
        double acc = 0;
        for (long j = first; j <= last; ++j) {
            const double x = t - static_cast<double>(j);
            const double window = 0.5 + 0.5 * std::cos(kPi * x / reach);
            acc += audio[j] * 2 * cutoff * Sinc(2 * cutoff * x) * window;
        }
        out[k] = static_cast<float>(acc);
    }
    return out;
}

long VoiceFramesNeeded(long bandFrames, int rate) {
    // The station's first bandFrames frames read the audio up to half the
    // filter beyond them; the resampled audio up to there reads the input
    // up to the resampling kernel's reach beyond that.
    const long last = bandFrames + AnalyticFilter::kTaps / 2;
    if (rate == kRate) return last + 1;
    const double ratio = static_cast<double>(kRate) / rate;
    return static_cast<long>(std::floor(static_cast<double>(last) / ratio + ResampleReach(ratio))) + 1;
}

void BandBuilder::AddVoiceStation(double carrierHz, std::vector<float> audio, double levelDb,
                                  std::optional<long> bandFrames) {
    Voice v{carrierHz, {}, {}, FromDb(levelDb)};
    static const AnalyticFilter filter;
    filter.Apply(audio, v.re, v.im);
    if (bandFrames && v.re.size() > static_cast<size_t>(*bandFrames)) {
        v.re.resize(static_cast<size_t>(*bandFrames));
        v.im.resize(static_cast<size_t>(*bandFrames));
    }
    double peak = 0;
    for (size_t i = 0; i < v.re.size(); ++i) peak = std::max(peak, std::hypot(double{v.re[i]}, double{v.im[i]}));
    if (peak > 0) v.amplitude /= peak;
    voices_.push_back(std::move(v));
}

void BandBuilder::AddToneStation(double carrierHz, double toneHz, double levelDb) {
    // The receiver hears the band below the carrier: a tone of toneHz sits
    // at carrierHz - toneHz.
    tones_.push_back({carrierHz - toneHz, FromDb(levelDb)});
}

void BandBuilder::AddCarrier(double hz, double levelDb) { tones_.push_back({hz, FromDb(levelDb)}); }

void BandBuilder::SetNoise(double levelDb, uint32_t seed) {
    // Total power sigma^2 in each of the two components.
    noiseSigma_ = std::sqrt(std::pow(10.0, levelDb / 10.0) / 2);
    noiseSeed_ = seed;
}

long BandBuilder::NaturalFrames() const {
    long frames = 0;
    for (const Voice& v : voices_) frames = std::max(frames, static_cast<long>(v.re.size()));
    return frames;
}

void BandBuilder::Render(long frames, long blockFrames, const BlockSink& sink, long* clipped) const {
    // Every frame is summed in the same order whatever the block size:
    // voices, then tones, then noise, so the bits do not depend on it.
    std::vector<double> re, im;
    std::vector<int16_t> iq;
    // Box-Muller on a fixed engine: the same numbers on every platform.
    std::mt19937 rng(noiseSeed_);
    const auto uniform = [&] { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
    long clips = 0;
    const auto quantise = [&](double x) {
        const double s = std::round(x * 32767.0);
        // Not a number only comes of a voice too loud for a float; it is
        // silenced, and counted, rather than converted.
        if (!(s <= 32767 && s >= -32768)) ++clips;
        return std::isnan(s) ? int16_t{0} : static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    };
    for (long first = 0; first < frames; first += blockFrames) {
        const long count = std::min(blockFrames, frames - first);
        const long end = first + count;
        re.assign(static_cast<size_t>(count), 0.0);
        im.assign(static_cast<size_t>(count), 0.0);
        for (const Voice& v : voices_) {
            if (v.re.empty()) continue;
            const long length = static_cast<long>(v.re.size());
            for (long n = first; n < end; ++n) {
                // The conjugate of the analytic audio, moved up to the
                // carrier, puts the audio below the carrier: the lower
                // sideband.
                const std::complex<double> audio(v.re[n % length], -v.im[n % length]);
                const std::complex<double> s = v.amplitude * audio * std::polar(1.0, Phase(v.carrierHz, n));
                re[n - first] += s.real();
                im[n - first] += s.imag();
            }
        }
        for (const Tone& t : tones_) {
            for (long n = first; n < end; ++n) {
                re[n - first] += t.amplitude * std::cos(Phase(t.hz, n));
                im[n - first] += t.amplitude * std::sin(Phase(t.hz, n));
            }
        }
        if (noiseSigma_ > 0) {
            for (long i = 0; i < count; ++i) {
                const double r = noiseSigma_ * std::sqrt(-2 * std::log(uniform()));
                const double a = 2 * kPi * uniform();
                re[i] += r * std::cos(a);
                im[i] += r * std::sin(a);
            }
        }
        iq.resize(2 * static_cast<size_t>(count));
        for (long i = 0; i < count; ++i) {
            iq[2 * i] = quantise(re[i]);
            iq[2 * i + 1] = quantise(im[i]);
        }
        sink(iq);
    }
    if (clipped) *clipped = clips;
}

std::vector<int16_t> BandBuilder::Render(long frames, long* clipped) const {
    std::vector<int16_t> whole;
    whole.reserve(2 * static_cast<size_t>(frames));
    Render(frames, kRenderBlockFrames, [&](std::span<const int16_t> block) { whole.insert(whole.end(), block.begin(), block.end()); },
           clipped);
    return whole;
}

}  // namespace vorlix::band
