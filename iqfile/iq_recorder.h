// Keeps every block the receiver processes in a file while it listens:
// 16-bit stereo at 48000 frames/s, left I, right Q, exactly what the chain
// was given, so that the offline chain reproduces what was heard.
//
// The window's thread only copies each block into a bounded queue; a
// writer thread of its own drains it to disk. The file is written under a
// temporary name beside FILE and put in place at the first Off (or at the
// end when Off was never pressed); an existing FILE stays as it was until
// then. After Off, On again appends to the same recording: the chain keeps
// its state across the pause, so one continuous file is what reproduces
// the heard audio, with nothing marking the pause. Each Off brings FILE's
// header up to date. A plain WAV file becomes RF64 when it outgrows WAV.
//
// A disk that does not keep up (a full queue) or a write that fails ends
// the recording with one message; listening goes on. A full queue keeps
// everything up to the last block queued, never a recording with a hole.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_tap.h"
#include "audio/sound.h"

namespace vorlix::tools {
class ReplacementFile;
class WavWriter;
}  // namespace vorlix::tools

namespace vorlix {

class IqRecorder : public CaptureTap {
public:
    // About 10 s of blocks: a disk may pause that long (a USB stick, a
    // laptop's disk waking up) without ending the recording.
    static constexpr size_t kDefaultQueueBlocks = 240;

    struct Options {
        size_t queueBlocks = kDefaultQueueBlocks;
        // Runs on the writer thread before each block is written; tests
        // stand in a slow disk with it.
        std::function<void()> beforeWrite;
    };

    // Creates the temporary file beside `path` at once (throws
    // tools::FileError naming `path` when that is impossible) and starts
    // the writer. `tell` shows a message to the user; it is called through
    // `poster`, on the window's thread.
    IqRecorder(std::string path, EventPoster& poster, std::function<void(const std::string&)> tell,
               Options options);
    IqRecorder(std::string path, EventPoster& poster, std::function<void(const std::string&)> tell)
        : IqRecorder(std::move(path), poster, std::move(tell), Options{}) {}
    ~IqRecorder() override;
    IqRecorder(const IqRecorder&) = delete;
    IqRecorder& operator=(const IqRecorder&) = delete;

    // CaptureTap, on the window's thread.
    void Captured(const int16_t* samples, size_t count) noexcept override;
    void Stopped() noexcept override;

    // The end of the program: writes what is queued and puts the file in
    // place. Returns a line for the terminal saying what became of the
    // recording; nothing is posted any more.
    std::string Finish();

    // Frames in the file so far (written by the writer thread).
    int64_t FramesWritten() const;

private:
    void Run();
    // Brings FILE up to date with what is written: its header, and at the
    // first time the rename. `last` completes the file. Returns what became
    // of the recording; throws tools::FileError.
    std::string Publish(bool last);
    // Gives up what was not yet put in place.
    std::string Discard();
    static std::string Duration(int64_t frames);

    const std::string path_;
    EventPoster& poster_;
    std::function<void(const std::string&)> tell_;
    Options options_;

    // Shared between the two threads, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int16_t> slots_;  // queueBlocks blocks of kBlockSamples
    size_t head_ = 0;             // next slot to fill
    size_t queued_ = 0;
    bool publishWanted_ = false;
    bool finishing_ = false;
    bool ended_ = false;  // the recording cannot go on; no more blocks are taken
    bool keepOnEnd_ = false;
    bool writeFailed_ = false;
    std::string endReason_;
    std::string summary_;  // for Finish, when the user was not told already
    int64_t framesWritten_ = 0;

    // The writer thread's own.
    std::unique_ptr<tools::ReplacementFile> temporary_;  // committed at the first Off
    std::unique_ptr<tools::WavWriter> wav_;
    int fd_ = -1;  // the recording, open also after its rename
    bool published_ = false;

    std::thread writer_;
};

}  // namespace vorlix
