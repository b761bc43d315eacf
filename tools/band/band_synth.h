// Synthetic I/Q bands for trying and testing the receiver: lower-sideband
// stations, steady carriers and noise, as a quadrature front end delivers
// them (left = real, right = imaginary, 48000 frames/s, 16 bits).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorlix::band {

inline constexpr int kRate = 48000;
// Frames rendered at a time: about 1.4 s, 3 MB of work arrays.
inline constexpr long kRenderBlockFrames = 65536;
// A voice this long or shorter (10.9 s, 4 MB) is kept in memory once
// worked out; a longer one in a temporary file, or, where none can be
// written, it is worked out again from its audio each time it repeats.
inline constexpr long kKeptVoiceFrames = 524288;

// Audio a station carries is limited to this band, which the receiver's
// 2414 Hz channel holds whole.
inline constexpr double kAudioLowHz = 200.0;
inline constexpr double kAudioHighHz = 2400.0;

// Band-limited resampling of mono audio (windowed sinc); identity when the
// rates are equal.
std::vector<float> Resample(std::span<const float> audio, int rateIn, int rateOut);

// Frames of audio at `rate` that a voice station needs for its first
// `bandFrames` frames to come out as they would from the whole audio.
long VoiceFramesNeeded(long bandFrames, int rate);

class AudioSource;
class VoiceSpill;

class BandBuilder {
public:
    // A lower-sideband station with its suppressed carrier at carrierHz,
    // modulated by mono audio at any rate (any scale; it is normalised),
    // read through once here for its length and level, and again as the
    // band is rendered. The audio repeats until the band ends. levelDb:
    // peak of the station relative to full scale. A band known to be
    // `bandFrames` long plays only the start of a longer voice, and the
    // level is the peak of that part; no more of the audio is read than
    // VoiceFramesNeeded says. Returns the frames the station plays before
    // it repeats, 0 for audio too short to last a frame.
    long AddVoiceStation(double carrierHz, std::shared_ptr<AudioSource> audio, double levelDb,
                         std::optional<long> bandFrames = std::nullopt);
    // The same for audio in memory at the band's rate.
    long AddVoiceStation(double carrierHz, std::vector<float> audio, double levelDb,
                         std::optional<long> bandFrames = std::nullopt);
    // Voices up to `frames` long are kept in memory once worked out; longer
    // ones in a temporary file when `spill`, else worked out again.
    void KeepVoicesUpTo(long frames, bool spill = true) {
        keptVoiceFrames_ = frames;
        spill_ = spill;
    }
    // A station sending a steady tone of toneHz: heard as toneHz when tuned.
    void AddToneStation(double carrierHz, double toneHz, double levelDb);
    // An unmodulated carrier (a CW beacon) at hz.
    void AddCarrier(double hz, double levelDb);
    // Complex white noise over the whole band, total power levelDb relative
    // to full scale; the same seed gives the same noise.
    void SetNoise(double levelDb, uint32_t seed);

    // Frames the voice stations need to be heard once through.
    long NaturalFrames() const;
    // Interleaved left, right; clipped to the 16-bit range. `clipped`, when
    // given, receives how many samples had to be clipped.
    std::vector<int16_t> Render(long frames, long* clipped = nullptr) const;
    // The same frames, bit for bit, handed to `sink` in order in blocks of
    // `blockFrames` (the last one shorter), so that a band of any length
    // needs memory for one block only.
    using BlockSink = std::function<void(std::span<const int16_t>)>;
    void Render(long frames, long blockFrames, const BlockSink& sink, long* clipped = nullptr) const;

private:
    struct Voice {
        double carrierHz;
        std::shared_ptr<AudioSource> audio;
        std::optional<long> inputLimit;
        long length = 0;                    // frames before it repeats
        std::vector<float> re, im;          // its analytic signal, when kept in memory
        std::shared_ptr<VoiceSpill> spill;  // or there
        double amplitude;                   // the level over the signal's peak
    };
    struct Tone {
        double hz;  // where the tone sits in the band
        double amplitude;
    };
    std::vector<Voice> voices_;
    std::vector<Tone> tones_;
    double noiseSigma_ = 0;
    uint32_t noiseSeed_ = 0;
    long keptVoiceFrames_ = kKeptVoiceFrames;
    bool spill_ = true;
};

}  // namespace vorlix::band
