// Keeps what is heard in a file while the receiver listens: every block the
// cycle writes into the output ring, as written, WAV or FLAC by the file's
// name.
#pragma once

#include "audio/playback_tap.h"
#include "iqfile/block_recorder.h"

namespace vorlix::iqfile {

class AudioRecorder : public BlockRecorder, public audio::PlaybackTap {
public:
    AudioRecorder(std::string path, audio::EventPoster& poster, std::function<void(const std::string&)> tell,
                  Options options = {})
        : BlockRecorder(path, poster, std::move(tell), WithContainer(path, std::move(options))) {}

    void Played(const int16_t* samples, size_t count) noexcept override { Take(samples, count); }
    void Stopped() noexcept override { Pause(); }

private:
    static Options WithContainer(const std::string& path, Options options) {
        options.container = fileio::ContainerForName(path);
        return options;
    }
};

}  // namespace vorlix::iqfile
