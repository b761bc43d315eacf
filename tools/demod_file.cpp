#include "tools/demod_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/receiver_state.h"
#include "receiver/spectrum_display.h"
#include "tools/demod_errors.h"
#include "tools/iq_reader.h"
#include "tools/png_writer.h"
#include "tools/replacement_file.h"
#include "tools/wav_writer.h"

namespace vorlix::tools {
namespace {

// Blocks read and written at a time: few system calls, buffers that stay
// in the cache.
constexpr int kChunkBlocks = 32;
constexpr int64_t kChunkFrames = int64_t{kChunkBlocks} * kBlockFrames;

// The window as the chain sees it: a tuning slider that does not move, and
// a display drawn only when a picture of it is wanted.
class FileDspHost : public DspHost {
public:
    FileDspHost(int16_t tuning, MessageBox& messages, GrayCanvas* display)
        : tuning_(tuning), messages_(messages), display_(display) {}

    int16_t TuningPosition() override { return tuning_; }
    void SpectrumReady(std::span<const float, kTransformSize> re1) override {
        if (display_ != nullptr) DrawSpectrum(re1, *display_);
    }
    void ShowMessage(std::string_view title, std::string_view text) override {
        messages_.ShowMessage(title, text);
    }

private:
    int16_t tuning_;
    MessageBox& messages_;
    GrayCanvas* display_;
};

void WriteAll(const ReplacementFile& file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileError(file.target(), std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

// Refuses an output that would replace the input or that is a directory,
// before any work is done. A symlink to the input counts as the input.
void CheckOutput(const std::string& output, const IqReader& input, const std::string& inputName) {
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) return;
    if (st.st_dev == input.identity().st_dev && st.st_ino == input.identity().st_ino) {
        throw UsageError(output + ": is the input file " + inputName +
                         "; choose another OUTPUT");
    }
    if (S_ISDIR(st.st_mode)) throw FileError(output, "is a directory");
}

}  // namespace

void DemodulateFile(const DemodJob& job, MessageBox& messages, DemodProgress* progress) {
    IqReader reader(job.input, job.swapIq);
    CheckOutput(job.output, reader, job.input);
    if (!job.spectrum.empty()) CheckOutput(job.spectrum, reader, job.input);
    ReplacementFile out(job.output);
    WavWriter writer(out.fd(), reader.announcedFrames(), job.output);
    std::optional<ReplacementFile> picture;
    std::optional<GrayCanvas> display;
    if (!job.spectrum.empty()) {
        picture.emplace(job.spectrum);
        display.emplace();
    }

    auto state = std::make_unique<ReceiverState>();
    state->gain = job.gain;
    FileDspHost host(job.tuning, messages, display ? &*display : nullptr);

    std::vector<int16_t> in(2 * kChunkFrames);
    std::vector<int16_t> audio(2 * kChunkFrames);
    int64_t done = 0;
    while (const int64_t frames = reader.Read(in)) {
        for (int64_t first = 0; first < frames; first += kBlockFrames) {
            // A last, partial block is completed with silence; only its
            // own frames go to the output.
            const auto samples = 2 * std::min<int64_t>(kBlockFrames, frames - first);
            const auto from = in.begin() + 2 * first;
            std::copy(from, from + samples, state->inSamples.begin());
            std::fill(state->inSamples.begin() + samples,
                      state->inSamples.begin() + kBlockSamples, int16_t{0});
            DSP(*state, host);
            std::copy(state->outSamples.begin(), state->outSamples.begin() + samples,
                      audio.begin() + 2 * first);
        }
        writer.Write(audio.data(), frames);
        done += frames;
        if (progress != nullptr) progress->Update(done, reader.announcedFrames());
    }
    writer.Close();
    if (picture) WriteAll(*picture, EncodeGrayPng(display->width(), display->height(), display->data()));
    out.Commit();
    if (picture) picture->Commit();
}

}  // namespace vorlix::tools
