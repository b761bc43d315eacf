#include "tools/band/band_synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>

#include "tools/band/voice_stream.h"
#include "base/errors.h"

namespace vorlix::band {

namespace {

constexpr double kPi = std::numbers::pi;

double FromDb(double db) { return std::pow(10.0, db / 20.0); }

// Phase of frequency hz at frame n, reduced exactly enough that long bands
// do not drift.
double Phase(double hz, long n) { return 2 * kPi * std::fmod(hz * static_cast<double>(n), kRate) / kRate; }

// The next `count` frames of a voice `length` frames long from its stream,
// which stands at `at` within it: from the beginning again at its end.
void NextOfVoice(const AudioSource& audio, VoiceFrames& stream, long length, long& at, long count,
                 std::vector<float>& re, std::vector<float>& im) {
    re.resize(static_cast<size_t>(count));
    im.resize(static_cast<size_t>(count));
    for (long filled = 0; filled < count;) {
        if (at == length) {
            stream.Rewind();
            at = 0;
        }
        const auto want = static_cast<size_t>(std::min(count - filled, length - at));
        const size_t n = stream.Next(std::span(re.data() + filled, want), std::span(im.data() + filled, want));
        if (n == 0) throw FileError(audio.Name(), "changed while the band was written");
        filled += static_cast<long>(n);
        at += static_cast<long>(n);
    }
}

}  // namespace

long BandBuilder::AddVoiceStation(double carrierHz, std::shared_ptr<AudioSource> audio, double levelDb,
                                  std::optional<long> bandFrames) {
    Voice v{carrierHz, std::move(audio), std::nullopt, 0, {}, {}, nullptr, FromDb(levelDb)};
    if (bandFrames) v.inputLimit = VoiceFramesNeeded(*bandFrames, v.audio->Rate());
    // Once through, for the length and the peak, keeping the signal while
    // it is short enough.
    VoiceStream stream(*v.audio, v.inputLimit);
    stream.Rewind();
    std::vector<float> re(kRenderBlockFrames), im(kRenderBlockFrames);
    double peak = 0;
    bool tooLong = false;
    for (;;) {
        size_t want = re.size();
        if (bandFrames) want = std::min<size_t>(want, static_cast<size_t>(*bandFrames - v.length));
        const size_t n = want > 0 ? stream.Next(std::span(re.data(), want), std::span(im.data(), want)) : 0;
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::hypot(double{re[i]}, double{im[i]}));
        v.length += static_cast<long>(n);
        if (v.length <= keptVoiceFrames_) {
            v.re.insert(v.re.end(), re.begin(), re.begin() + static_cast<long>(n));
            v.im.insert(v.im.end(), im.begin(), im.begin() + static_cast<long>(n));
            continue;
        }
        if (!tooLong) {
            // Too long for memory: what was kept goes to a file, and so
            // does the rest.
            tooLong = true;
            if (spill_) {
                v.spill = std::make_shared<VoiceSpill>();
                v.spill->SetName(v.audio->Name());
                v.spill->Append(v.re, v.im);
            }
            std::vector<float>().swap(v.re);
            std::vector<float>().swap(v.im);
        }
        if (v.spill) v.spill->Append(std::span(re.data(), n), std::span(im.data(), n));
        if (v.spill && !v.spill->Good()) v.spill.reset();
    }
    if (peak > 0) v.amplitude /= peak;
    const long length = v.length;
    voices_.push_back(std::move(v));
    return length;
}

long BandBuilder::AddVoiceStation(double carrierHz, std::vector<float> audio, double levelDb,
                                  std::optional<long> bandFrames) {
    return AddVoiceStation(carrierHz, std::make_shared<MemoryAudio>(std::move(audio), kRate), levelDb,
                           bandFrames);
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
    for (const Voice& v : voices_) frames = std::max(frames, v.length);
    return frames;
}

void BandBuilder::Render(long frames, long blockFrames, const BlockSink& sink, long* clipped) const {
    // Every frame is summed in the same order whatever the block size:
    // voices, then tones, then noise, so the bits do not depend on it.
    std::vector<double> re, im;
    std::vector<int16_t> iq;
    // A voice not kept in memory is worked out again from its beginning,
    // and once more each time it repeats.
    struct Streamed {
        std::unique_ptr<VoiceStream> own;  // when worked out again
        VoiceFrames* stream = nullptr;
        long at = 0;  // where the stream is within the voice
        std::vector<float> re, im;
    };
    std::vector<Streamed> streamed(voices_.size());
    for (size_t k = 0; k < voices_.size(); ++k) {
        const Voice& v = voices_[k];
        if (v.length == 0 || v.length == static_cast<long>(v.re.size())) continue;
        if (v.spill) {
            streamed[k].stream = v.spill.get();
        } else {
            streamed[k].own = std::make_unique<VoiceStream>(*v.audio, v.inputLimit);
            streamed[k].stream = streamed[k].own.get();
        }
        streamed[k].stream->Rewind();
    }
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
        for (size_t k = 0; k < voices_.size(); ++k) {
            const Voice& v = voices_[k];
            if (v.length == 0) continue;
            const long length = v.length;
            Streamed& from = streamed[k];
            if (from.stream) NextOfVoice(*v.audio, *from.stream, length, from.at, count, from.re, from.im);
            const float* vre = from.stream ? from.re.data() : v.re.data();
            const float* vim = from.stream ? from.im.data() : v.im.data();
            for (long n = first; n < end; ++n) {
                const long at = from.stream ? n - first : n % length;
                // The conjugate of the analytic audio, moved up to the
                // carrier, puts the audio below the carrier: the lower
                // sideband.
                const std::complex<double> audio(vre[at], -vim[at]);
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
    Render(
        frames, kRenderBlockFrames,
        [&](std::span<const int16_t> block) { whole.insert(whole.end(), block.begin(), block.end()); },
        clipped);
    return whole;
}

}  // namespace vorlix::band
