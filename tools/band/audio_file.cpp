#include "tools/band/audio_file.h"

#include <sndfile.h>

#include <memory>

#include "tools/demod_errors.h"
#include "tools/sndfile_reason.h"

namespace vorlix::band {

MonoAudio ReadMonoAudio(const std::string& path) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) throw tools::FileError(path, tools::SndfileReason(nullptr));
    if (info.frames <= 0) throw tools::FileError(path, "holds no sound");
    constexpr sf_count_t kMaxFrames = sf_count_t{48000} * 60 * 60;
    if (info.frames > kMaxFrames) throw tools::FileError(path, "is longer than an hour");

    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (got <= 0) throw tools::FileError(path, tools::SndfileReason(file.get()));

    MonoAudio audio;
    audio.rate = info.samplerate;
    audio.samples.resize(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[static_cast<size_t>(i * info.channels + c)];
        audio.samples[static_cast<size_t>(i)] = sum / static_cast<float>(info.channels);
    }
    return audio;
}

}  // namespace vorlix::band
