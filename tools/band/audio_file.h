// Mono audio for a station's voice, from any file libsndfile reads.
#pragma once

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

// Reads the whole file, mixing its channels down to one. Throws
// tools::FileError naming the file when it cannot be read, holds no sound,
// has fewer than kMinVoiceRate frames per second or lasts over an hour.
MonoAudio ReadMonoAudio(const std::string& path);

}  // namespace vorlix::band
