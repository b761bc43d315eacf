// Mono audio for a station's voice, from any file libsndfile reads.
#pragma once

#include <string>
#include <vector>

namespace vorlix::band {

struct MonoAudio {
    std::vector<float> samples;  // full scale +-1
    int rate = 0;
};

// Reads the whole file, mixing its channels down to one. Throws
// tools::FileError naming the file.
MonoAudio ReadMonoAudio(const std::string& path);

}  // namespace vorlix::band
