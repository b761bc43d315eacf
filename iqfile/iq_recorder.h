// Keeps every block the receiver processes in a file while it listens:
// left I, right Q, exactly what the chain was given, so that the offline
// chain reproduces what was heard.
#pragma once

#include "audio/capture_tap.h"
#include "iqfile/block_recorder.h"

namespace vorlix::iqfile {

class IqRecorder : public BlockRecorder, public audio::CaptureTap {
public:
    IqRecorder(std::string path, audio::EventPoster& poster, std::function<void(const std::string&)> tell,
               Options options = {})
        : BlockRecorder(std::move(path), poster, std::move(tell), std::move(options)) {}

    void Captured(const int16_t* samples, size_t count) noexcept override { Take(samples, count); }
    void Stopped() noexcept override { Pause(); }
};

}  // namespace vorlix::iqfile
