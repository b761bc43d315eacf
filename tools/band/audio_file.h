// Mono audio for a station's voice, from any file libsndfile reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/band/voice_stream.h"

namespace vorlix::band {

// Fewer frames per second than this is a damaged header, not a voice.
inline constexpr int kMinVoiceRate = 4000;
inline constexpr long kMaxVoiceSeconds = 3600;

// Opens a voice file, its channels mixed down to one, read a piece at a
// time and again from its beginning on Rewind. Throws FileError
// naming the file when it cannot be read (a directory, say), has fewer
// than kMinVoiceRate frames per second or lasts over an hour; its first
// Read throws when it holds no sound. A file that cannot be read twice (a
// pipe) is read whole at once and kept in memory.
std::unique_ptr<AudioSource> OpenVoice(const std::string& path);

struct MonoAudio {
    std::vector<float> samples;  // full scale +-1
    int rate = 0;
};

// The whole of a voice file, or, for a band known to be `bandFrames` long,
// what a station needs of it (VoiceFramesNeeded). Throws as OpenVoice.
MonoAudio ReadMonoAudio(const std::string& path, std::optional<long> bandFrames = std::nullopt);

}  // namespace vorlix::band
