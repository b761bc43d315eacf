// A recording of the band played to the receiver as if it were the front
// end: the frames of an I/Q file, from the beginning again at its end.
//
// A reader thread of its own keeps about a second of frames ready, so that
// Read, on the sound library's thread, never waits for the disk. A file
// that stops reading part-way (a read error) gives silence from then on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_source.h"

namespace vorlix::tools {
class IqReader;
}

namespace vorlix {

class FileCaptureSource : public CaptureSource {
public:
    static constexpr size_t kAheadFrames = 65536;

    // Opens `path` and reads its first frames: throws tools::FileError
    // naming it when it cannot be used (not a regular file, not 2 channels
    // at 48000 frames/s, no frames at all). `swapIq` exchanges the
    // channels, for a front end wired the other way round.
    FileCaptureSource(std::string path, bool swapIq);
    ~FileCaptureSource() override;
    FileCaptureSource(const FileCaptureSource&) = delete;
    FileCaptureSource& operator=(const FileCaptureSource&) = delete;

    void Read(int16_t* interleaved, size_t frames) noexcept override;

    // Frames ready for Read; the reader thread keeps it near kAheadFrames.
    size_t Available() const;
    // True once the file could not be read any more.
    bool Failed() const { return failed_.load(); }

private:
    // Fills what is free of the ring; false when the file failed. A read
    // error is thrown with `rethrow`, else told on stderr.
    bool Fill(bool rethrow);
    void Run();

    const std::string path_;
    const bool swapIq_;
    int fd_ = -1;  // the file as opened, for starting again even if renamed
    std::unique_ptr<tools::IqReader> reader_;
    std::vector<int16_t> chunk_;
    std::vector<int16_t> ring_;  // kAheadFrames frames
    // Frames ever written into and read out of the ring; each side writes one.
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace vorlix
