// Reads a recording of I/Q, 2 channels at 48000 frames/s in any format
// libsndfile reads, as interleaved 16-bit frames in large runs.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vorlix::fileio {

class IqReader {
public:
    // Throws FileError naming `path` when it cannot be read or is not 2
    // channels at 48000 frames/s. With `swapIq` the channels of every frame
    // are exchanged as they are read.
    explicit IqReader(std::string path, bool swapIq = false);
    // Reads through `fd`, which it takes over, from where it stands; errors
    // name `name`, the file the user knows.
    IqReader(int fd, std::string name, bool swapIq = false);

    // The frame count the file announces; from a pipe it may be a guess.
    int64_t announcedFrames() const { return announcedFrames_; }
    // The opened file, to tell whether another name leads to it.
    const struct stat& identity() const { return identity_; }

    // Fills `interleaved` (left, right, ...) with as many frames as fit,
    // fewer only at the end of the file; returns the frames read, 0 at the
    // end. Throws FileError on a read error.
    int64_t Read(std::span<int16_t> interleaved);

private:
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };
    struct SndfileCloser {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    int64_t ReadSome(int16_t* interleaved, int64_t frames);
    static int OpenForReading(const std::string& path);

    std::string path_;
    Descriptor descriptor_;  // outlives file_, which reads through it
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    struct stat identity_ {};
    int64_t announcedFrames_ = 0;
    bool floatingPoint_ = false;
    bool swapIq_ = false;
    std::vector<float> floats_;  // sized on the first read only
};

}  // namespace vorlix::fileio
