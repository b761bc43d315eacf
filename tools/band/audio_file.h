// Mono audio for a station's voice, from any file libsndfile reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlix::band {

// Fewer frames per second than this is a damaged header, not a voice.
inline constexpr int kMinVoiceRate = 4000;
inline constexpr long kMaxVoiceSeconds = 3600;

struct MonoAudio {
    std::vector<float> samples;  // full scale +-1
    int rate = 0;
};

// Reads the file, mixing its channels down to one: the whole of it, or,
// for a band known to be `bandFrames` long, what a station needs of it
// (VoiceFramesNeeded). Throws
// tools::FileError naming the file when it cannot be read, holds no sound,
// has fewer than kMinVoiceRate frames per second or lasts over an hour.
MonoAudio ReadMonoAudio(const std::string& path, std::optional<long> bandFrames = std::nullopt);

}  // namespace vorlix::band
