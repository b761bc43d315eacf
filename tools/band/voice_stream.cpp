/*
 * Turns mono audio into the band's analytic voice signal in pieces. VoiceStream reads the source a
 * piece at a time and pushes it through StreamResampler to kRate, then through
 * StreamAnalyticFilter. Each stage keeps only the input its later outputs still need and, after
 * End, flushes the rest. VoiceSpill stores that signal as interleaved float pairs in a temporary
 * file and reads it back with positioned I/O. Resample and VoiceFramesNeeded are the whole-buffer
 * and length-bound counterparts of the streaming path.
 */
#include "tools/band/voice_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "tools/band/band_synth.h"
#include "base/errors.h"

namespace vorlix::band {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kResampleHalf = 32;  // kernel half-width, input samples at 1:1
constexpr int kFilterTaps = 511;
constexpr long kFilterMid = kFilterTaps / 2;
constexpr size_t kPieceFrames = 4096;

// Normalised sinc; x == 0 takes the limit 1 rather than dividing 0 by 0.
double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Zero at both ends: n = 0 and n = taps - 1 give 0.42 - 0.5 + 0.08.
double Blackman(int n, int taps) {
    const double t = 2 * kPi * n / (taps - 1);
    return 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2 * t);
}

// How far either side of its position an output sample reads the input.
double ResampleReach(double ratio) { return kResampleHalf / std::min(1.0, ratio); }

// The complex band-pass that keeps kAudioLowHz..kAudioHighHz and rejects
// the same band at negative frequencies.
const std::vector<std::complex<double>>& AnalyticTaps() {
    // Built once, on first use; the language guarantees a single initialisation of the static,
    // even across threads.
    static const std::vector<std::complex<double>> taps = [] {
        std::vector<std::complex<double>> h(kFilterTaps);
        const double center = (kAudioLowHz + kAudioHighHz) / 2;
        const double halfWidth = (kAudioHighHz - kAudioLowHz) / 2;
        for (int n = 0; n < kFilterTaps; ++n) {
            // Windowed-sinc low-pass with cutoff halfWidth, 1100 Hz, centred on tap kFilterMid so
            // that its delay is exactly 255 frames.
            const double lowpass = 2 * halfWidth / kRate * Sinc(2 * halfWidth / kRate * (n - kFilterMid)) *
                                   Blackman(n, kFilterTaps);
            // Shifting the low-pass by the complex exponential centres it on 1300 Hz: 200..2400 Hz
            // passes, -2400..-200 Hz does not. The factor 2 restores the amplitude a real tone
            // splits between its two frequencies.
            h[n] = std::polar(2 * lowpass, 2 * kPi * center * (n - kFilterMid) / kRate);
        }
        return h;
    }();
    return taps;
}

// Drops what lies before `first` of a window held from `base` on.
void DropBefore(std::vector<float>& window, long& base, long first) {
    if (first <= base) return;
    // Never erases more than is held; base then names the sample now at window[0].
    const long drop = std::min(first - base, static_cast<long>(window.size()));
    window.erase(window.begin(), window.begin() + drop);
    base += drop;
}

}  // namespace

MemoryAudio::MemoryAudio(std::vector<float> samples, int rate, std::string name)
    : samples_(std::move(samples)), rate_(rate), name_(std::move(name)) {}

size_t MemoryAudio::Read(std::span<float> out) {
    // at_ never passes the end, so this is 0 once all samples are read.
    const size_t n = std::min(out.size(), samples_.size() - at_);
    std::copy_n(samples_.begin() + static_cast<long>(at_), n, out.begin());
    at_ += n;
    return n;
}

// For 96000 Hz input, ratio_ is 0.5, cutoff_ 0.225 cycles per input sample (21600 Hz), and reach_
// 64 input samples, so the kernel widens as it narrows.
StreamResampler::StreamResampler(int rateIn, int rateOut)
    : identity_(rateIn == rateOut), ratio_(static_cast<double>(rateOut) / rateIn),
      cutoff_(0.45 * std::min(1.0, ratio_)), reach_(ResampleReach(ratio_)) {}

void StreamResampler::Push(std::span<const float> in) { input_.insert(input_.end(), in.begin(), in.end()); }

void StreamResampler::Reset() {
    ended_ = false;
    next_ = 0;
    base_ = 0;
    input_.clear();
}

void StreamResampler::Pull(std::vector<float>& out) {
    // Equal rates pass samples through untouched; base_ still counts them.
    if (identity_) {
        out.insert(out.end(), input_.begin(), input_.end());
        base_ += static_cast<long>(input_.size());
        input_.clear();
        return;
    }
    // The input seen so far; the whole input once it has ended. Output k
    // reads the input within reach_ of its position, which must be there
    // unless the input ended before it.
    const long total = base_ + static_cast<long>(input_.size());
    // For example, 1000 input samples at 44100 Hz give floor(1088.4) = 1088 outputs at 48000 Hz.
    const long outFrames = static_cast<long>(std::floor(static_cast<double>(total) * ratio_));
    for (; next_ < outFrames; ++next_) {
        const double t = static_cast<double>(next_) / ratio_;  // position in input samples
        const long reachEnd = static_cast<long>(std::floor(t + reach_));
        // Until End, an output whose kernel reaches past the input seen so far waits for the next
        // Push. After End, the kernel is cut at the last sample, as if silence followed.
        if (!ended_ && reachEnd >= total) break;
        // Positions before the first sample count as silence.
        const long first = std::max(0L, static_cast<long>(std::ceil(t - reach_)));
        const long last = std::min(total - 1, reachEnd);
        double acc = 0;
        for (long j = first; j <= last; ++j) {
            const float sample = input_[static_cast<size_t>(j - base_)];
            const double x = t - static_cast<double>(j);
            // A raised cosine, falling to 0 at x = +-reach_.
            const double window = 0.5 + 0.5 * std::cos(kPi * x / reach_);
            // The 2 * cutoff_ factor gives the low-pass a gain of 1 in its passband.
            acc += sample * 2 * cutoff_ * Sinc(2 * cutoff_ * x) * window;
        }
        out.push_back(static_cast<float>(acc));
    }
    const double t = static_cast<double>(next_) / ratio_;
    // Outputs still to come sit further on, so input before the next output's reach can go.
    DropBefore(input_, base_, std::max(0L, static_cast<long>(std::ceil(t - reach_))));
}

// Builds the taps here rather than in the first Pull.
StreamAnalyticFilter::StreamAnalyticFilter() { AnalyticTaps(); }

void StreamAnalyticFilter::Push(std::span<const float> in) {
    input_.insert(input_.end(), in.begin(), in.end());
}

void StreamAnalyticFilter::Reset() {
    ended_ = false;
    next_ = 0;
    base_ = 0;
    input_.clear();
}

void StreamAnalyticFilter::Pull(std::vector<float>& re, std::vector<float>& im) {
    const std::vector<std::complex<double>>& h = AnalyticTaps();
    const long total = base_ + static_cast<long>(input_.size());
    // Output i reads the input up to half the filter beyond it.
    const long ready = ended_ ? total : total - kFilterMid;
    for (; next_ < ready; ++next_) {
        const long i = next_;
        std::complex<double> acc = 0;
        // Taps index i + kFilterMid - j, 0..510; input before the start is taken as silence.
        const long first = std::max(0L, i + kFilterMid - (kFilterTaps - 1));
        const long last = std::min(total - 1, i + kFilterMid);
        for (long j = first; j <= last; ++j) {
            acc += h[static_cast<size_t>(i + kFilterMid - j)] *
                   static_cast<double>(input_[static_cast<size_t>(j - base_)]);
        }
        re.push_back(static_cast<float>(acc.real()));
        im.push_back(static_cast<float>(acc.imag()));
    }
    // The next output reads from next_ - 255 on.
    DropBefore(input_, base_, std::max(0L, next_ + kFilterMid - (kFilterTaps - 1)));
}

VoiceStream::VoiceStream(AudioSource& audio, std::optional<long> inputLimit)
    : audio_(audio), inputLimit_(inputLimit), resampler_(audio.Rate(), kRate), piece_(kPieceFrames) {}

void VoiceStream::Rewind() {
    audio_.Rewind();
    inputRead_ = 0;
    inputEnded_ = false;
    resampler_.Reset();
    filter_.Reset();
    re_.clear();
    im_.clear();
    at_ = 0;
}

size_t VoiceStream::Next(std::span<float> re, std::span<float> im) {
    // Returns fewer than asked only once the audio has ended and both stages have flushed.
    Produce(re.size());
    const size_t n = std::min(re.size(), re_.size() - at_);
    std::copy_n(re_.begin() + static_cast<long>(at_), n, re.begin());
    std::copy_n(im_.begin() + static_cast<long>(at_), n, im.begin());
    at_ += n;
    return n;
}

void VoiceStream::Produce(size_t want) {
    // Drops the frames already handed out so that ready frames start at index 0.
    if (at_ > 0) {
        re_.erase(re_.begin(), re_.begin() + static_cast<long>(at_));
        im_.erase(im_.begin(), im_.begin() + static_cast<long>(at_));
        at_ = 0;
    }
    while (re_.size() < want && !inputEnded_) {
        size_t ask = piece_.size();
        // Once inputLimit samples are read, ask is 0 and is treated as the end of the audio.
        if (inputLimit_) ask = std::min<size_t>(ask, static_cast<size_t>(*inputLimit_ - inputRead_));
        const size_t got = ask > 0 ? audio_.Read(std::span(piece_.data(), ask)) : 0;
        if (got == 0) {
            inputEnded_ = true;
            // Ending the resampler before this Pull lets it flush its last outputs.
            resampler_.End();
        } else {
            inputRead_ += static_cast<long>(got);
            resampler_.Push(std::span<const float>(piece_.data(), got));
        }
        resampled_.clear();
        resampler_.Pull(resampled_);
        filter_.Push(resampled_);
        // The filter ends only after the resampler's final outputs are pushed, so its flush covers
        // all of the resampled audio.
        if (inputEnded_) filter_.End();
        filter_.Pull(re_, im_);
    }
}

VoiceSpill::VoiceSpill() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // O_TMPFILE makes a file with no name in dir, gone once the descriptor closes.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // A filesystem without unnamed files: a named one, unlinked at once.
        std::string pattern = dir + "/vorlix-band-voice-XXXXXX";
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        // Unlinked at once: the file lives only as long as fd_.
        if (fd_ >= 0) unlink(pattern.c_str());
    }
}

VoiceSpill::~VoiceSpill() {
    if (fd_ >= 0) close(fd_);
}

void VoiceSpill::Append(std::span<const float> re, std::span<const float> im) {
    // After a failure, appends are dropped and Good() is false.
    if (fd_ < 0) return;
    pairs_.resize(2 * re.size());
    for (size_t i = 0; i < re.size(); ++i) {
        pairs_[2 * i] = re[i];
        pairs_[2 * i + 1] = im[i];
    }
    const auto* bytes = reinterpret_cast<const char*>(pairs_.data());
    const size_t size = pairs_.size() * sizeof(float);
    // Writes at an explicit offset, 8 bytes a frame, so reads elsewhere in the file do not move
    // it.
    off_t at = static_cast<off_t>(frames_) * 2 * static_cast<off_t>(sizeof(float));
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd_, bytes + done, size - done, at);
        // A call cut off by a signal is retried. Any other error, or a write of nothing, closes
        // the file without counting these frames.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        done += static_cast<size_t>(n);
        at += n;
    }
    frames_ += static_cast<long>(re.size());
}

size_t VoiceSpill::Next(std::span<float> re, std::span<float> im) {
    // Clamped to the frames written, so this is 0 at the end.
    const auto n = static_cast<size_t>(std::min(static_cast<long>(re.size()), frames_ - readAt_));
    pairs_.resize(2 * n);
    auto* bytes = reinterpret_cast<char*>(pairs_.data());
    const size_t size = pairs_.size() * sizeof(float);
    off_t at = static_cast<off_t>(readAt_) * 2 * static_cast<off_t>(sizeof(float));
    for (size_t done = 0; done < size;) {
        const ssize_t got = pread(fd_, bytes + done, size - done, at);
        if (got < 0 && errno == EINTR) continue;
        // Reading nothing before the frames_ counted means the file is shorter than written.
        if (got <= 0) {
            throw FileError(name_, std::string("its temporary copy cannot be read: ") +
                                       (got < 0 ? std::strerror(errno) : "it ended early"));
        }
        done += static_cast<size_t>(got);
        at += got;
    }
    for (size_t i = 0; i < n; ++i) {
        re[i] = pairs_[2 * i];
        im[i] = pairs_[2 * i + 1];
    }
    readAt_ += static_cast<long>(n);
    return n;
}

std::vector<float> Resample(std::span<const float> audio, int rateIn, int rateOut) {
    // All input arrives and ends before the one Pull, so every output is made in that call.
    StreamResampler resampler(rateIn, rateOut);
    resampler.Push(audio);
    resampler.End();
    std::vector<float> out;
    resampler.Pull(out);
    return out;
}

long VoiceFramesNeeded(long bandFrames, int rate) {
    // The station's first bandFrames frames read the audio up to half the
    // filter beyond them; the resampled audio up to there reads the input
    // up to the resampling kernel's reach beyond that.
    const long last = bandFrames + kFilterMid;
    // Equal rates skip resampling: band frames 0..last are input frames 0..last, last + 1 of them.
    if (rate == kRate) return last + 1;
    const double ratio = static_cast<double>(kRate) / rate;
    // For example, 1000 band frames from 24000 Hz audio: last is 1255, ratio 2, reach 32, so
    // floor(627.5 + 32) + 1 = 660 input frames.
    return static_cast<long>(std::floor(static_cast<double>(last) / ratio + ResampleReach(ratio))) + 1;
}

}  // namespace vorlix::band
