#include "tools/band/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/band/band_synth.h"
#include "base/errors.h"
#include "fileio/sndfile_reason.h"

namespace vorlix::band {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// A voice file read through one descriptor, opened anew by libsndfile at
// every start so that each pass decodes the very same samples.
class VoiceFile : public AudioSource {
public:
    explicit VoiceFile(std::string path) : path_(std::move(path)) {
        struct stat st {};
        if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw FileError(path_, "is a directory");
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw FileError(path_, std::string("cannot read: ") + std::strerror(errno));
        seekable_ = lseek(fd_, 0, SEEK_CUR) == 0;
        Start();
        // A damaged header can claim any rate; a few Hz would make hours of
        // band out of a few frames.
        if (info_.samplerate < kMinVoiceRate) {
            throw FileError(path_, "has a sample rate of " + std::to_string(info_.samplerate) +
                                       " Hz; a voice needs at least " + std::to_string(kMinVoiceRate) + " Hz");
        }
        if (info_.frames <= 0) throw FileError(path_, "holds no sound");
        // In seconds: what it becomes at the band's rate is what costs.
        if (info_.frames > info_.samplerate * sf_count_t{kMaxVoiceSeconds}) {
            throw FileError(path_, "is longer than an hour");
        }
        rate_ = info_.samplerate;
        channels_ = info_.channels;
        if (!seekable_) {
            // Read once, kept: a pipe cannot be read again.
            std::vector<float> piece(4096);
            for (size_t n; (n = ReadFile(piece)) > 0;)
                kept_.insert(kept_.end(), piece.begin(), piece.begin() + static_cast<long>(n));
            file_.reset();
            at_ = 0;
        }
    }
    ~VoiceFile() override {
        file_.reset();
        close(fd_);
    }

    int Rate() const override { return rate_; }
    const std::string& Name() const override { return path_; }

    void Rewind() override {
        if (!seekable_) {
            at_ = 0;
            return;
        }
        Start();
        if (info_.samplerate != rate_ || info_.channels != channels_) {
            throw FileError(path_, "changed while the band was written");
        }
    }

    size_t Read(std::span<float> out) override {
        if (!seekable_) {
            const size_t n = std::min(out.size(), kept_.size() - at_);
            std::copy_n(kept_.begin() + static_cast<long>(at_), n, out.begin());
            at_ += n;
            if (n == 0 && kept_.empty()) throw FileError(path_, "holds no sound");
            return n;
        }
        return ReadFile(out);
    }

private:
    // The file from its beginning.
    void Start() {
        file_.reset();
        if (lseek(fd_, 0, SEEK_SET) != 0 && seekable_) {
            throw FileError(path_, std::string("cannot read it again: ") + std::strerror(errno));
        }
        info_ = SF_INFO{};
        file_.reset(sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE));
        if (!file_) throw FileError(path_, fileio::SndfileReason(nullptr));
        at_ = 0;
    }

    size_t ReadFile(std::span<float> out) {
        // What a header promises is not what the file holds: it is read
        // until it ends, a piece at a time.
        interleaved_.resize(out.size() * static_cast<size_t>(channels_));
        const sf_count_t got =
            sf_readf_float(file_.get(), interleaved_.data(), static_cast<sf_count_t>(out.size()));
        if (got <= 0) {
            if (at_ == 0) throw FileError(path_, fileio::SndfileReason(file_.get()));
            return 0;
        }
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < channels_; ++c) sum += interleaved_[static_cast<size_t>(i * channels_ + c)];
            const float mono = sum / static_cast<float>(channels_);
            if (!std::isfinite(mono))
                throw FileError(path_, "is damaged: it holds samples that are not finite numbers");
            out[static_cast<size_t>(i)] = mono;
        }
        at_ += static_cast<size_t>(got);
        return static_cast<size_t>(got);
    }

    std::string path_;
    int fd_ = -1;
    bool seekable_ = true;
    Sndfile file_;
    SF_INFO info_{};
    int rate_ = 0;
    int channels_ = 1;
    std::vector<float> interleaved_;
    std::vector<float> kept_;  // a file that cannot be read again, whole
    size_t at_ = 0;            // samples read since the start
};

}  // namespace

std::unique_ptr<AudioSource> OpenVoice(const std::string& path) { return std::make_unique<VoiceFile>(path); }

MonoAudio ReadMonoAudio(const std::string& path, std::optional<long> bandFrames) {
    const std::unique_ptr<AudioSource> voice = OpenVoice(path);
    MonoAudio audio;
    audio.rate = voice->Rate();
    const size_t wanted = bandFrames ? static_cast<size_t>(VoiceFramesNeeded(*bandFrames, audio.rate))
                                     : static_cast<size_t>(audio.rate) * kMaxVoiceSeconds;
    std::vector<float> piece(4096);
    while (audio.samples.size() < wanted) {
        const size_t n =
            voice->Read(std::span(piece.data(), std::min(piece.size(), wanted - audio.samples.size())));
        if (n == 0) break;
        audio.samples.insert(audio.samples.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    }
    return audio;
}

}  // namespace vorlix::band
