#include "tools/demod_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/receiver_state.h"
#include "tools/demod_errors.h"
#include "tools/iq_reader.h"
#include "tools/replacement_file.h"
#include "tools/wav_writer.h"

namespace vorlix::tools {
namespace {

// Blocks read and written at a time: few system calls, buffers that stay
// in the cache.
constexpr int kChunkBlocks = 32;
constexpr int64_t kChunkFrames = int64_t{kChunkBlocks} * kBlockFrames;

// The window as the chain sees it: a tuning slider that does not move.
class FileDspHost : public DspHost {
public:
    FileDspHost(int16_t tuning, MessageBox& messages) : tuning_(tuning), messages_(messages) {}

    int16_t TuningPosition() override { return tuning_; }
    // No display is drawn from a file (yet).
    void SpectrumReady(std::span<const float, kTransformSize>) override {}
    void ShowMessage(std::string_view title, std::string_view text) override {
        messages_.ShowMessage(title, text);
    }

private:
    int16_t tuning_;
    MessageBox& messages_;
};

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
    IqReader reader(job.input);
    CheckOutput(job.output, reader, job.input);
    ReplacementFile out(job.output);
    WavWriter writer(out.fd(), reader.announcedFrames(), job.output);

    auto state = std::make_unique<ReceiverState>();
    state->gain = job.gain;
    FileDspHost host(job.tuning, messages);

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
    out.Commit();
}

}  // namespace vorlix::tools
