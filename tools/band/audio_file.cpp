#include "tools/band/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/band/band_synth.h"
#include "tools/demod_errors.h"
#include "tools/sndfile_reason.h"

namespace vorlix::band {

MonoAudio ReadMonoAudio(const std::string& path, std::optional<long> bandFrames) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) throw tools::FileError(path, tools::SndfileReason(nullptr));
    // A damaged header can claim any rate; a few Hz would make hours of
    // band out of a few frames.
    if (info.samplerate < kMinVoiceRate) {
        throw tools::FileError(path, "has a sample rate of " + std::to_string(info.samplerate) +
                                         " Hz; a voice needs at least " + std::to_string(kMinVoiceRate) + " Hz");
    }
    if (info.frames <= 0) throw tools::FileError(path, "holds no sound");
    // In seconds: what it becomes at the band's rate is what costs.
    if (info.frames > info.samplerate * sf_count_t{kMaxVoiceSeconds}) {
        throw tools::FileError(path, "is longer than an hour");
    }

    // Read a piece at a time: what a header promises is not what the file
    // holds, and the interleaved frames need not all be kept.
    constexpr sf_count_t kPieceFrames = 4096;
    std::vector<float> interleaved(static_cast<size_t>(kPieceFrames * info.channels));
    MonoAudio audio;
    audio.rate = info.samplerate;
    const sf_count_t wanted = bandFrames ? std::min<sf_count_t>(info.frames, VoiceFramesNeeded(*bandFrames, info.samplerate))
                                         : info.frames;
    while (static_cast<sf_count_t>(audio.samples.size()) < wanted) {
        const sf_count_t piece = std::min(kPieceFrames, wanted - static_cast<sf_count_t>(audio.samples.size()));
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), piece);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c) sum += interleaved[static_cast<size_t>(i * info.channels + c)];
            const float mono = sum / static_cast<float>(info.channels);
            if (!std::isfinite(mono)) throw tools::FileError(path, "is damaged: it holds samples that are not finite numbers");
            audio.samples.push_back(mono);
        }
    }
    if (audio.samples.empty()) throw tools::FileError(path, tools::SndfileReason(file.get()));
    return audio;
}

}  // namespace vorlix::band
