#include "headless/demod_file.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/receiver_state.h"
#include "receiver/sideband_path.h"
#include "receiver/listening/signal_level.h"
#include "receiver/spectrum_display.h"
#include "fileio/block_ring.h"
#include "base/errors.h"
#include "fileio/iq_reader.h"
#include "fileio/png_writer.h"
#include "fileio/replacement_file.h"
#include "fileio/wav_writer.h"

namespace vorlix::headless {
namespace {

// Blocks read and written at a time: few system calls, buffers that stay
// in the cache.
constexpr int kChunkBlocks = 32;
constexpr int64_t kChunkFrames = int64_t{kChunkBlocks} * kBlockFrames;
// Chunks in flight: enough for the file thread to read ahead and write
// behind while the chain works on one.
constexpr size_t kRingSlots = 4;

// The window as the chain sees it: a tuning slider that does not move, and
// a display drawn only when a picture of it is wanted.
class FileDspHost : public DspHost {
public:
    FileDspHost(int16_t tuning, const SidebandPath& path, MessageBox& messages, GrayCanvas* display)
        : tuning_(tuning), path_(path), messages_(messages), display_(display) {}

    int16_t TuningPosition() override { return static_cast<int16_t>(path_.ChainPosition(tuning_)); }
    void SpectrumReady(std::span<const float, kTransformSize> re1) override {
        if (display_ != nullptr) DrawSpectrum(re1, *display_, path_.Mirrored());
    }
    void ShowMessage(std::string_view title, std::string_view text) override {
        messages_.ShowMessage(title, text);
    }

private:
    int16_t tuning_;  // as the window shows it
    const SidebandPath& path_;
    MessageBox& messages_;
    GrayCanvas* display_;
};

void WriteAll(const fileio::ReplacementFile& file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw FileError(file.target(), std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

// Refuses an output that would replace the input or that is a directory,
// before any work is done. A symlink to the input counts as the input.
void CheckOutput(const std::string& output, const fileio::IqReader& input, const std::string& inputName) {
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) return;
    if (st.st_dev == input.identity().st_dev && st.st_ino == input.identity().st_ino) {
        throw UsageError(output + ": is the input file " + inputName + "; choose another OUTPUT");
    }
    if (S_ISDIR(st.st_mode)) throw FileError(output, "is a directory");
}

// The file side of the work on a thread of its own, which leaves the
// signals the tool handles to the calling thread, as before it existed.
// Ending early (an exception on the chain's side) stops it and waits for it.
class FileThread {
public:
    template <typename Read, typename Write>
    FileThread(fileio::BlockRing& ring, Read read, Write write) : ring_(ring) {
        sigset_t asynchronous;
        sigfillset(&asynchronous);
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&asynchronous, sig);
        }
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
        try {
            thread_ = std::thread([this, read, write]() mutable { ring_.Serve(read, write); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    FileThread(const FileThread&) = delete;
    FileThread& operator=(const FileThread&) = delete;
    ~FileThread() {
        if (thread_.joinable()) {
            ring_.Stop();
            thread_.join();
        }
    }

    // Waits until everything is written; throws what went wrong first.
    void Finish() {
        ring_.FinishAudio();
        thread_.join();
        if (const std::exception_ptr failure = ring_.Failure()) std::rethrow_exception(failure);
    }

private:
    fileio::BlockRing& ring_;
    std::thread thread_;
};

// The blocks' levels gathered into seconds of the input: the mean of their
// powers, each block weighed by its frames of the input.
class LevelSeconds {
public:
    explicit LevelSeconds(DemodLevels& levels) : levels_(levels) {}

    // A block that straddles the end of a second counts in both, by its
    // frames on either side.
    void Block(int64_t frames, double dbfs) {
        const double power = std::pow(10.0, dbfs / 10);
        while (frames > 0) {
            const int64_t taken = std::min(frames, kSecondFrames - (to_ - from_));
            power_ += static_cast<double>(taken) * power;
            to_ += taken;
            frames -= taken;
            if (to_ - from_ == kSecondFrames) Tell();
        }
    }
    void Finish() {
        if (to_ > from_) Tell();
    }

private:
    static constexpr int64_t kSecondFrames = 48000;

    void Tell() {
        const double mean = power_ / static_cast<double>(to_ - from_);
        levels_.Level(from_, to_, mean > 0 ? std::max(kSilentDbfs, 10 * std::log10(mean)) : kSilentDbfs);
        from_ = to_;
        power_ = 0;
    }

    DemodLevels& levels_;
    int64_t from_ = 0, to_ = 0;
    double power_ = 0;
};

void Report(DemodProgress* progress, int64_t written, int64_t total, int64_t& reported) {
    if (progress == nullptr || written == reported) return;
    reported = written;
    progress->Update(written, total);
}

}  // namespace

void DemodulateFile(const DemodJob& job, MessageBox& messages, DemodProgress* progress, DemodLevels* levels) {
    fileio::IqReader reader(job.input, job.swapIq);
    CheckOutput(job.output, reader, job.input);
    if (!job.spectrum.empty()) CheckOutput(job.spectrum, reader, job.input);
    fileio::ReplacementFile out(job.output);
    fileio::WavWriter writer(out.fd(), reader.announcedFrames(), job.output);
    std::optional<fileio::ReplacementFile> picture;
    std::optional<GrayCanvas> display;
    if (!job.spectrum.empty()) {
        picture.emplace(job.spectrum);
        display.emplace();
    }

    auto state = std::make_unique<ReceiverState>();
    state->gain = job.gain;
    // As in the window, from the first block: the same blocks give the same
    // corrections, so a recording gives what the window played.
    SidebandPath path(job.usb ? Sideband::kUpper : Sideband::kLower, job.frontEnd, job.listening);
    std::optional<LevelSeconds> seconds;
    if (levels != nullptr) {
        seconds.emplace(*levels);
        path.MeasureLevel(true);
    }
    FileDspHost host(job.tuning, path, messages, display ? &*display : nullptr);

    // The chain runs on this thread, alone on its core; reading and
    // converting the input and writing the output overlap it on another.
    fileio::BlockRing ring(kRingSlots, 2 * kChunkFrames);
    FileThread files(
        ring, [&](fileio::BlockRing::Slot& slot) { return reader.Read(slot.input); },
        [&](const fileio::BlockRing::Slot& slot) { writer.Write(slot.audio.data(), slot.frames); });
    int64_t reported = 0;
    while (fileio::BlockRing::Slot* slot = ring.NextInput()) {
        const int64_t frames = slot->frames;
        for (int64_t first = 0; first < frames; first += kBlockFrames) {
            // A last, partial block is completed with silence; only its
            // own frames go to the output.
            const auto samples = 2 * std::min<int64_t>(kBlockFrames, frames - first);
            const auto from = slot->input.begin() + 2 * first;
            std::copy(from, from + samples, state->inSamples.begin());
            std::fill(state->inSamples.begin() + samples, state->inSamples.begin() + kBlockSamples, int16_t{0});
            for (const std::string& notice : path.Process(*state, host)) {
                messages.ShowMessage(kDemodNoticeTitle, notice);
            }
            if (seconds) seconds->Block(samples / 2, path.LevelDbfs());
            std::copy(state->outSamples.begin(), state->outSamples.begin() + samples,
                      slot->audio.begin() + 2 * first);
        }
        ring.AudioReady();
        Report(progress, ring.FramesWritten(), reader.announcedFrames(), reported);
    }
    files.Finish();
    if (seconds) seconds->Finish();
    Report(progress, ring.FramesWritten(), reader.announcedFrames(), reported);
    writer.Close();
    if (picture)
        WriteAll(*picture, fileio::EncodeGrayPng(display->width(), display->height(), display->data()));
    out.Commit();
    if (picture) picture->Commit();
}

}  // namespace vorlix::headless
