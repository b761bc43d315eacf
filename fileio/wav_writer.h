// 16-bit PCM stereo at 48000 frames/s onto an open file descriptor (WAV,
// or FLAC for a file that is to be smaller), through
// libsndfile so that the header is right, with the system's own reason when
// a write fails (a full disk; a file size limit, once SIGXFSZ is ignored as
// ReplacementFile does).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace vorlix::fileio {

// Most frames a plain WAV file can count (its sizes are 32-bit), with room
// for the header: about 6 h 12 min.
inline constexpr int64_t kWavMaxFrames = (0xFFFFFFFFLL - 4096) / 4;
// A length not known in advance: a WAV file that becomes RF64 only if it
// outgrows WAV.
inline constexpr int64_t kUnknownFrames = -1;

enum class Container { kWav, kFlac };
// FLAC for a name ending in .flac (in any case), else WAV.
Container ContainerForName(const std::string& name);

class WavWriter {
public:
    // `expectedFrames` above kWavMaxFrames makes an RF64 file instead of a
    // WAV file. `name` is the file the user knows, for error messages. The
    // descriptor stays open after Close. A FLAC file has no length limit;
    // its encoder keeps the last frames until Close, and UpdateHeader
    // leaves it as it is.
    WavWriter(int fd, int64_t expectedFrames, std::string name, Container container = Container::kWav);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws FileError when the frames cannot all be written.
    void Write(const int16_t* interleaved, int64_t frames);
    // Makes the header count the frames written so far, and carries on.
    // Throws FileError.
    void UpdateHeader();
    // Completes the header. Throws FileError.
    void Close();

    // After a write failed: cuts the file back to its first `frames` frames,
    // dropping what a failed write left of a later block, so that Close
    // completes a file that holds exactly those. Throws FileError.
    void KeepFrames(int64_t frames);
    // Goes on writing into `fd`, which holds a copy of the file so far.
    void MoveTo(int fd);

private:
    static sf_count_t FileLength(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* ptr, sf_count_t count, void* self);
    static sf_count_t WriteBytes(const void* ptr, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);
    [[noreturn]] void Fail();
    void CountFlacFrames();

    int fd_;
    std::string name_;
    SNDFILE* file_ = nullptr;
    Container container_;
    int64_t maxFrames_;
    int64_t written_ = 0;
    int64_t dataOffset_ = 0;  // where the first frame is, once one is written
    int errno_ = 0;           // first failure of a system call, if any
    bool ended_ = false;      // a FLAC stream cut short by a failed write
};

}  // namespace vorlix::fileio
