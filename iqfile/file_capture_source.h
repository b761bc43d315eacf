// A recording of the band played to the receiver as if it were the front
// end: the frames of an I/Q file, from the beginning again at its end.
//
// A reader thread of its own keeps about a second of frames ready, so that
// Read, on the sound library's thread, never waits for the disk. A file
// short enough to be played from memory is read once; a longer one starts
// again through the descriptor opened at the start. A file that stops
// reading part-way (a read error, or a file changed while it plays) gives
// silence from then on, and the user is told why.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_source.h"

namespace vorlix::fileio {
class IqReader;
}

namespace vorlix::iqfile {

class FileCaptureSource : public audio::CaptureSource {
public:
    static constexpr size_t kAheadFrames = 65536;
    // Files of up to this many frames (10.9 s, 2 MB) play from memory.
    static constexpr size_t kInMemoryFrames = 524288;

    // Opens `path` and reads its first frames: throws FileError
    // naming it when it cannot be used (not a regular file, not 2 channels
    // at 48000 frames/s, no frames at all). Never waits on a FIFO or a
    // device: their kind is refused before they are opened. `swapIq`
    // exchanges the channels, for a front end wired the other way round.
    // `tell` gets a message for the user, on the reader thread, when the
    // file can no longer be played.
    FileCaptureSource(std::string path, bool swapIq, std::function<void(const std::string&)> tell = {});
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
    // error is thrown with `rethrow`, else told.
    bool Fill(bool rethrow);
    // The next frames of the file into chunk_; 0 when it cannot give any.
    int64_t ReadChunk();
    // A reader from the beginning of the file, through `fd_`.
    std::unique_ptr<fileio::IqReader> Reopen() const;
    // True when the file is no longer as it was opened.
    bool Changed() const;
    void Fail(const std::string& reason);
    void Run();

    const std::string path_;
    const bool swapIq_;
    std::function<void(const std::string&)> tell_;
    int fd_ = -1;            // the file as opened, for starting again even if renamed
    struct stat opened_ {};  // as it was then, to tell whether it changed
    std::unique_ptr<fileio::IqReader> reader_;
    // A short file, whole, once it has been read to its end; while the
    // first pass may still end within kInMemoryFrames, the frames read.
    std::vector<int16_t> whole_;
    bool firstPass_ = true;
    bool inMemory_ = false;
    size_t memoryAt_ = 0;  // next frame of whole_ to play
    std::vector<int16_t> chunk_;
    std::vector<int16_t> ring_;  // kAheadFrames frames
    // Frames ever written into and read out of the ring; each side writes one.
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace vorlix::iqfile
