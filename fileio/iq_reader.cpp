/*
 * Opens an I/Q recording by path, or through a descriptor it takes over. It rejects directories,
 * anything libsndfile cannot open, and anything that is not 2 channels at 48000 frames/s, then
 * serves interleaved 16-bit frames. Read calls ReadSome until the buffer is full or the file ends,
 * then may swap the channels. ReadSome reads shorts directly, or, for floating-point encodings,
 * reads floats and scales each through FromFloat.
 */
#include "fileio/iq_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "receiver/front_end/swap_iq.h"
#include "base/errors.h"
#include "fileio/sndfile_reason.h"

namespace vorlix::fileio {
namespace {

// Decoded as floating point by libsndfile, which then reads them as 16-bit
// either unscaled (so ±1.0 becomes ±1) or scaled to the file's loudest
// sample; neither keeps the level, so these are scaled here.
bool IsFloatingPoint(int format) {
    // SF_FORMAT_SUBMASK keeps only the encoding, so the container does not matter here.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return true;
        default: return false;
    }
}

// Full scale ±1.0 to the receiver's own input scale of 32768, so that a
// 16-bit recording converted to floats comes back sample for sample.
int16_t FromFloat(float x) {
    // Example: 0.5 becomes 16384, and 1.0 becomes 32768, which the next line clamps to 32767. A
    // NaN fails both comparisons and so reaches the isnan test.
    const double v = double{x} * 32768.0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

IqReader::Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

IqReader::IqReader(std::string path, bool swapIq) : IqReader(OpenForReading(path), path, swapIq) {}

int IqReader::OpenForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, std::string("cannot read: ") + std::strerror(errno));
    return fd;
}

IqReader::IqReader(int fd, std::string name, bool swapIq) : path_(std::move(name)), swapIq_(swapIq) {
    // Stored before anything can throw, so that a throw from the checks below closes the
    // descriptor through Descriptor's destructor.
    descriptor_.fd = fd;
    if (fstat(descriptor_.fd, &identity_) != 0) {
        throw FileError(path_, std::string("cannot read: ") + std::strerror(errno));
    }
    if (S_ISDIR(identity_.st_mode)) {
        throw FileError(path_, std::string("cannot read: ") + std::strerror(EISDIR));
    }
    SF_INFO info{};
    // With SF_FALSE, sf_close leaves the descriptor open; Descriptor closes it.
    file_.reset(sf_open_fd(descriptor_.fd, SFM_READ, &info, SF_FALSE));
    if (!file_) {
        throw FileError(path_, "not a sound file libsndfile can read (" + SndfileReason(nullptr) + ")");
    }
    if (info.channels != 2) {
        throw FileError(path_, "has " + std::to_string(info.channels) +
                                   (info.channels == 1 ? " channel" : " channels") +
                                   "; I/Q needs 2 (left real, right imaginary)");
    }
    if (info.samplerate != 48000) {
        throw FileError(
            path_, "has " + std::to_string(info.samplerate) + " frames per second; the receiver needs 48000");
    }
    announcedFrames_ = info.frames;
    floatingPoint_ = IsFloatingPoint(info.format);
}

int64_t IqReader::Read(std::span<int16_t> interleaved) {
    // An odd trailing element of the span is never filled; 8192 shorts hold 4096 frames.
    const auto capacity = static_cast<int64_t>(interleaved.size() / 2);
    int64_t total = 0;
    while (total < capacity) {
        const int64_t n = ReadSome(interleaved.data() + 2 * total, capacity - total);
        if (n == 0) break;
        total += n;
    }
    // A short count means either the end of the file or an error; only sf_error tells them apart.
    if (total < capacity && sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        throw FileError(path_, "cannot read: " + SndfileReason(file_.get()));
    }
    // Only the frames actually read are swapped, so the rest of the span stays as it was.
    if (swapIq_) SwapIq(interleaved.first(static_cast<size_t>(2 * total)));
    return total;
}

int64_t IqReader::ReadSome(int16_t* interleaved, int64_t frames) {
    if (!floatingPoint_) return sf_readf_short(file_.get(), interleaved, frames);
    // Grows the float buffer when a request needs more than it holds; it never shrinks.
    if (floats_.size() < static_cast<size_t>(2 * frames)) floats_.resize(2 * frames);
    const int64_t n = sf_readf_float(file_.get(), floats_.data(), frames);
    for (int64_t i = 0; i < 2 * n; ++i) interleaved[i] = FromFloat(floats_[i]);
    return n;
}

}  // namespace vorlix::fileio
