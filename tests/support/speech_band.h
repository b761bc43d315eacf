// Bands as a real front end delivers them, made fast enough for an hour of
// them in a test: lower-sideband stations that talk (speech-like sound:
// syllables of a gliding voice shaped by formants, words, pauses), steady
// tones, noise, and the faults of a front end and sound card, as 16-bit
// frames block by block. The same seeds give the same band.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "receiver/receiver_state.h"
#include "tools/band/front_end_faults.h"

namespace vorlix::test {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    // Unit variance, close to normal: the sum of four uniforms, each of
    // 16 bits of one draw.
    double Gaussian() {
        const uint64_t r = Next();
        const auto field = [r](int i) { return static_cast<double>((r >> (16 * i)) & 0xffff); };
        return ((field(0) + field(1) + field(2) + field(3) + 2) / 65536 - 2) * std::sqrt(3.0);
    }

private:
    uint64_t state_;
};

// Syllables of a voice as analytic audio: only positive frequencies, from
// 200 to 2400 Hz, the loudest sample of all of them of magnitude 1.
class SyllableBank {
public:
    explicit SyllableBank(uint64_t seed, int count = 48) {
        Random random(seed);
        double peak = 0;
        for (int s = 0; s < count; ++s) {
            syllables_.push_back(Syllable(random));
            for (const auto& x : syllables_.back()) peak = std::max(peak, double{std::abs(x)});
        }
        for (auto& syllable : syllables_) {
            for (auto& x : syllable) x /= static_cast<float>(peak);
        }
    }
    size_t size() const { return syllables_.size(); }
    const std::vector<std::complex<float>>& operator[](size_t i) const { return syllables_[i]; }

private:
    static std::vector<std::complex<float>> Syllable(Random& random) {
        constexpr double kFrameRate = 48000;
        const int frames = static_cast<int>(random.Uniform(0.08, 0.32) * kFrameRate);
        const double f0Start = random.Uniform(90, 230);
        const double f0End = f0Start * random.Uniform(0.8, 1.2);
        const double f1 = random.Uniform(300, 850);
        const double f2 = random.Uniform(900, 2300);
        const auto formants = [&](double f) {
            const auto peakAt = [f](double centre, double width) {
                return 1 / std::sqrt(1 + (f - centre) * (f - centre) / (width * width));
            };
            return peakAt(f1, 90) + 0.6 * peakAt(f2, 120);
        };
        // Harmonics that stay within 200..2400 Hz as the pitch glides.
        const double f0Low = std::min(f0Start, f0End), f0High = std::max(f0Start, f0End);
        const int first = static_cast<int>(std::ceil(200 / f0Low));
        const int last = static_cast<int>(std::floor(2400 / f0High));
        std::vector<std::complex<double>> start;
        for (int k = first; k <= last; ++k)
            start.push_back(std::polar(1.0, random.Uniform(0, 2 * std::numbers::pi)));
        std::vector<std::complex<float>> out(static_cast<size_t>(frames));
        std::complex<double> fundamental = 1;
        const int attack = static_cast<int>(0.02 * kFrameRate), release = static_cast<int>(0.04 * kFrameRate);
        for (int n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / frames;
            const double f0 = f0Start + (f0End - f0Start) * t;
            fundamental *= std::polar(1.0, 2 * std::numbers::pi * f0 / kFrameRate);
            double envelope = 1;
            if (n < attack) envelope = std::pow(std::sin(std::numbers::pi / 2 * n / attack), 2);
            if (frames - n < release)
                envelope = std::pow(std::sin(std::numbers::pi / 2 * (frames - n) / release), 2);
            std::complex<double> sum = 0;
            std::complex<double> harmonic = std::pow(fundamental, first);
            for (int k = first; k <= last; ++k) {
                sum += formants(k * f0) * harmonic * start[static_cast<size_t>(k - first)];
                harmonic *= fundamental;
            }
            out[static_cast<size_t>(n)] = std::complex<float>(envelope * sum);
        }
        return out;
    }

    std::vector<std::vector<std::complex<float>>> syllables_;
};

// A unit phasor turning at `hz`, kept exact over hours by starting afresh
// from the frame number every 4096 frames.
class Oscillator {
public:
    explicit Oscillator(double hz) : hz_(hz), step_(std::polar(1.0, 2 * std::numbers::pi * hz / 48000)) {}
    std::complex<double> Next() {
        if (frame_ % 4096 == 0) {
            now_ = std::polar(
                1.0, 2 * std::numbers::pi * std::fmod(hz_ * static_cast<double>(frame_), 48000) / 48000);
        }
        ++frame_;
        const std::complex<double> value = now_;
        now_ *= step_;
        return value;
    }

private:
    double hz_;
    std::complex<double> step_, now_ = 1;
    int64_t frame_ = 0;
};

// A lower-sideband station talking: words of one to four syllables,
// sentences of three to eight words, pauses between them.
class SpeechStation {
public:
    SpeechStation(std::shared_ptr<const SyllableBank> bank, double carrierHz, double peakDb, uint64_t seed)
        : bank_(std::move(bank)), carrier_(carrierHz), amplitude_(32767 * std::pow(10.0, peakDb / 20)),
          random_(seed) {}

    // The next frame, in sample units.
    std::complex<double> Next() {
        const std::complex<double> c = carrier_.Next();
        if (silence_ > 0) {
            --silence_;
            return 0;
        }
        if (syllable_ == nullptr) Begin();
        const std::complex<double> audio = (*syllable_)[at_++];
        if (at_ == syllable_->size()) End();
        // The conjugate of the analytic audio lies below the carrier.
        return level_ * std::conj(audio) * c;
    }

private:
    void Begin() {
        syllable_ = &(*bank_)[static_cast<size_t>(random_.Next() % bank_->size())];
        at_ = 0;
        level_ = amplitude_ * random_.Uniform(0.5, 1.0);
    }
    void End() {
        syllable_ = nullptr;
        double gap = random_.Uniform(0.02, 0.08);
        if (--syllablesLeft_ <= 0) {
            syllablesLeft_ = 1 + static_cast<int>(random_.Next() % 4);
            gap = random_.Uniform(0.1, 0.3);
            if (--wordsLeft_ <= 0) {
                wordsLeft_ = 3 + static_cast<int>(random_.Next() % 6);
                gap = random_.Uniform(0.6, 2.0);
            }
        }
        silence_ = static_cast<int>(gap * 48000);
    }

    std::shared_ptr<const SyllableBank> bank_;
    Oscillator carrier_;
    double amplitude_;
    Random random_;
    const std::vector<std::complex<float>>* syllable_ = nullptr;
    size_t at_ = 0;
    double level_ = 0;
    int silence_ = 0;
    int syllablesLeft_ = 2;
    int wordsLeft_ = 5;
};

// A band of talking stations, steady complex tones and noise, through a
// front end with the given faults, block by block.
class TestBand {
public:
    void AddSpeech(double carrierHz, double peakDb, uint64_t seed) {
        if (!bank_) bank_ = std::make_shared<SyllableBank>(7);
        speech_.emplace_back(bank_, carrierHz, peakDb, seed);
    }
    void AddTone(double hz, double db) { tones_.push_back({Oscillator(hz), 32767 * std::pow(10.0, db / 20)}); }
    // Tones off and on again; they go on where they would have been.
    void MuteTones(bool mute) { tonesMuted_ = mute; }
    // Complex noise of total power db relative to full scale.
    void SetNoise(double db, uint64_t seed) {
        noiseSigma_ = 32767 * std::sqrt(std::pow(10.0, db / 10) / 2);
        noise_ = Random(seed);
    }
    void SetFaults(const band::FrontEndFaults& faults) { faults_ = band::FaultyFrontEnd(faults); }
    // The sound card's own noise, after the front end: independent on each
    // channel, each of power db relative to full scale.
    void SetCardNoise(double db, uint64_t seed) {
        cardSigma_ = 32767 * std::sqrt(std::pow(10.0, db / 10));
        cardNoise_ = Random(seed);
    }

    // A signal of any form, in sample units, from the frame number: on the
    // air, through the front end's faults, or picked up after them, as a
    // real signal on one channel (I + 0i) or on both (I + Ii) is.
    using Signal = std::function<std::complex<double>(int64_t frame)>;
    void AddOnAir(Signal signal) { onAir_.push_back(std::move(signal)); }
    void AddAfterFrontEnd(Signal signal) { afterFrontEnd_.push_back(std::move(signal)); }

    // The next 2048 frames, interleaved I, Q.
    void Next(std::span<int16_t> block) {
        for (size_t f = 0; f < kBlockFrames; ++f, ++frame_) {
            std::complex<double> z = 0;
            for (auto& s : onAir_) z += s(frame_);
            for (auto& s : speech_) z += s.Next();
            for (auto& t : tones_) z += (tonesMuted_ ? 0 : t.amplitude) * t.oscillator.Next();
            if (noiseSigma_ > 0)
                z += std::complex<double>(noiseSigma_ * noise_.Gaussian(), noiseSigma_ * noise_.Gaussian());
            auto [i, q] = faults_.Frame(z.real(), z.imag());
            for (auto& s : afterFrontEnd_) {
                const std::complex<double> picked = s(frame_);
                i += picked.real();
                q += picked.imag();
            }
            if (cardSigma_ > 0) {
                i += cardSigma_ * cardNoise_.Gaussian();
                q += cardSigma_ * cardNoise_.Gaussian();
            }
            block[2 * f] = Sample(i);
            block[2 * f + 1] = Sample(q);
        }
    }
    long clipped() const { return clipped_; }

private:
    int16_t Sample(double x) {
        const double s = std::round(x);
        if (s > 32767 || s < -32768) ++clipped_;
        return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    }
    struct Tone {
        Oscillator oscillator;
        double amplitude;
    };
    std::shared_ptr<const SyllableBank> bank_;
    std::vector<SpeechStation> speech_;
    std::vector<Tone> tones_;
    bool tonesMuted_ = false;
    double noiseSigma_ = 0;
    Random noise_{1};
    double cardSigma_ = 0;
    Random cardNoise_{2};
    band::FaultyFrontEnd faults_{band::FrontEndFaults{}};
    std::vector<Signal> onAir_, afterFrontEnd_;
    int64_t frame_ = 0;
    long clipped_ = 0;
};

// One strong station (a steady tone at -6 dBFS over a -80 dBFS noise floor)
// through a front end with the given I/Q error: what image rejection is
// measured on.
inline TestBand StrongTone(double hz, const IqError& error) {
    TestBand band;
    band.AddTone(hz, -6);
    band.SetNoise(-80, 3);
    band::FrontEndFaults faults;
    faults.imbalance = error;
    band.SetFaults(faults);
    return band;
}

}  // namespace vorlix::test
