// A voice station's audio as a stream: mono audio at any rate, resampled
// to the band's rate and turned into its analytic signal a piece at a time,
// so that a voice of any length needs memory for a few pieces only. The
// samples are those of the whole-file computation, bit for bit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlix::band {

// Mono audio that can be read from its beginning again and again.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Frames per second.
    virtual int Rate() const = 0;
    // For messages: the file the user named.
    virtual const std::string& Name() const = 0;
    // Starts again from the first sample.
    virtual void Rewind() = 0;
    // Fills up to out.size() samples, full scale +-1; returns how many, 0
    // at the end. Throws FileError.
    virtual size_t Read(std::span<float> out) = 0;
};

// Audio held in memory.
class MemoryAudio : public AudioSource {
public:
    MemoryAudio(std::vector<float> samples, int rate, std::string name = "audio");
    int Rate() const override { return rate_; }
    const std::string& Name() const override { return name_; }
    void Rewind() override { at_ = 0; }
    size_t Read(std::span<float> out) override;

private:
    std::vector<float> samples_;
    int rate_;
    std::string name_;
    size_t at_ = 0;
};

// Windowed-sinc resampling of a stream to `rateOut`, in pieces.
class StreamResampler {
public:
    StreamResampler(int rateIn, int rateOut);
    // Takes the next input samples.
    void Push(std::span<const float> in);
    // No more input: the last outputs can be made.
    void End() { ended_ = true; }
    // The outputs that can be made now, appended to `out`.
    void Pull(std::vector<float>& out);
    void Reset();

private:
    const bool identity_;
    const double ratio_;
    const double cutoff_;
    const double reach_;
    bool ended_ = false;
    long next_ = 0;             // the next output sample
    long base_ = 0;             // input sample held at input_[0]
    std::vector<float> input_;  // input samples from base_ on
};

// The analytic signal of a stream: the band kAudioLowHz..kAudioHighHz kept
// and the same band at negative frequencies rejected, aligned with the
// input (the filter's delay removed), in pieces.
class StreamAnalyticFilter {
public:
    StreamAnalyticFilter();
    void Push(std::span<const float> in);
    void End() { ended_ = true; }
    // The outputs that can be made now, appended to `re` and `im`.
    void Pull(std::vector<float>& re, std::vector<float>& im);
    void Reset();

private:
    bool ended_ = false;
    long next_ = 0;
    long base_ = 0;
    std::vector<float> input_;
};

// A voice's analytic signal, frame after frame, from the beginning again
// on Rewind.
class VoiceFrames {
public:
    virtual ~VoiceFrames() = default;
    virtual void Rewind() = 0;
    // The next frames into `re` and `im` (the same size); returns how many,
    // fewer only at the end.
    virtual size_t Next(std::span<float> re, std::span<float> im) = 0;
};

// The signal worked out from the voice's audio. `inputLimit` reads no more
// than that many samples of the audio.
class VoiceStream : public VoiceFrames {
public:
    VoiceStream(AudioSource& audio, std::optional<long> inputLimit);
    void Rewind() override;
    size_t Next(std::span<float> re, std::span<float> im) override;

private:
    // Reads and filters until `want` frames are ready or the audio ends.
    void Produce(size_t want);

    AudioSource& audio_;
    std::optional<long> inputLimit_;
    long inputRead_ = 0;
    bool inputEnded_ = false;
    StreamResampler resampler_;
    StreamAnalyticFilter filter_;
    std::vector<float> piece_;
    std::vector<float> resampled_;
    std::vector<float> re_, im_;  // ready, from at_ on
    size_t at_ = 0;
};

// The signal once worked out, kept in an unnamed temporary file (in
// $TMPDIR, else /tmp) rather than in memory: 8 bytes a frame, read back at
// each repetition instead of working it out again. Gone with the program,
// however it ends.
class VoiceSpill : public VoiceFrames {
public:
    // Opens the file; Good() says whether that worked.
    VoiceSpill();
    ~VoiceSpill() override;
    VoiceSpill(const VoiceSpill&) = delete;
    VoiceSpill& operator=(const VoiceSpill&) = delete;

    // False once a write failed (a full disk) or no file could be made:
    // then the signal has to be worked out again instead.
    bool Good() const { return fd_ >= 0; }
    void Append(std::span<const float> re, std::span<const float> im);

    void Rewind() override { readAt_ = 0; }
    // Throws FileError naming `name` (the voice) on a read error.
    size_t Next(std::span<float> re, std::span<float> im) override;
    void SetName(std::string name) { name_ = std::move(name); }

private:
    int fd_ = -1;
    long frames_ = 0;
    long readAt_ = 0;
    std::vector<float> pairs_;
    std::string name_;
};

}  // namespace vorlix::band
