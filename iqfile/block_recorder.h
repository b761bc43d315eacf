// Keeps a stream of blocks in a file while the receiver listens: 16-bit
// stereo at 48000 frames/s, each block exactly as it was handed over. The
// band (IqRecorder) and what was heard (AudioRecorder) are both kept so.
//
// The window's thread only copies each block into a bounded queue; a
// writer thread of its own drains it to disk. The file is made with the
// first block, under a temporary name beside FILE, and put in place at the
// first Off (or at the end when Off was never pressed); an existing FILE
// stays as it was until then. After Off, On again appends to the same
// recording: the chain keeps its state across the pause, so one continuous
// file is what reproduces the heard audio, with nothing marking the pause.
// Each Off brings FILE's header up to date. A plain WAV file becomes RF64
// when it outgrows WAV.
//
// A disk that does not keep up (a full queue) or a write that fails (a
// full disk, a file size limit) ends the recording with a message, and
// listening goes on. Either way the file keeps every whole block written
// before, never a recording with a hole, and every descriptor is closed.
//
// Another program may make, replace or remove FILE meanwhile. What it put
// there is never replaced: the recording then goes to a free name beside
// FILE (band-2.wav), and the messages say where it is. The file is held
// open throughout, so a temporary that was removed is made again from it,
// and a file moved with its folder is kept where it went.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "fileio/replacement_file.h"

#include "fileio/wav_writer.h"

namespace vorlix::iqfile {

class BlockRecorder {
public:
    // About 10 s of blocks: a disk may pause that long (a USB stick, a
    // laptop's disk waking up) without ending the recording.
    static constexpr size_t kDefaultQueueBlocks = 240;

    struct Options {
        size_t queueBlocks = kDefaultQueueBlocks;
        // Runs on the writer thread before each block is written, once the
        // file exists; tests stand in a slow disk with it.
        std::function<void()> beforeWrite;
        fileio::Container container = fileio::Container::kWav;
    };

    // Checks at once that `path` can take a recording (throws
    // FileError naming it when not) but makes no file yet, so that
    // a program that fails before the first block leaves none. Starts the
    // writer. `tell` shows a message to the user; it is called through
    // `poster`, on the window's thread.
    BlockRecorder(std::string path, audio::EventPoster& poster, std::function<void(const std::string&)> tell,
                  Options options);
    virtual ~BlockRecorder();
    BlockRecorder(const BlockRecorder&) = delete;
    BlockRecorder& operator=(const BlockRecorder&) = delete;

    // On the window's thread: one block of kBlockSamples interleaved
    // samples (any other count is ignored), and the user's Off, after
    // which nothing comes until On.
    void Take(const int16_t* samples, size_t count) noexcept;
    void Pause() noexcept;

    // The end of the program: writes what is queued and puts the file in
    // place. Returns a line for the terminal saying what became of the
    // recording, or "" when the user was told already; nothing is posted
    // any more.
    std::string Finish();

    // Frames in the file so far (written by the writer thread).
    int64_t FramesWritten() const;
    // Seconds of blocks still queued for the disk.
    double SecondsQueued() const;
    // What is kept if the program ends at once, without writing what is
    // queued: for a user about to press Ctrl-C a second time.
    std::string KeptIfEndedAtOnce() const;

private:
    void Run();
    // Makes the file, at the first block. Throws FileError.
    void Create();
    // Brings the file up to date with what is written: its header, at the
    // first time its name, and later a check that the name still leads to
    // it. `last` completes the file. Returns what became of the recording;
    // `moved` says where it went when it could not stay at its name.
    // Throws FileError.
    std::string Publish(bool last, std::string& moved);
    // The file's name no longer leads to it: a copy goes where it can,
    // and the writing goes on there. Returns a message for the user.
    std::string Relocate();
    // Gives up what was not yet put in place, and closes the file.
    std::string Discard();
    void Post(std::string text);
    std::string Reason(const std::exception& e) const;
    static std::string Duration(int64_t frames);

    const std::string path_;
    audio::EventPoster& poster_;
    std::function<void(const std::string&)> tell_;
    Options options_;
    // What `path_` led to when the program started: what it may replace.
    fileio::FileId found_;

    // Shared between the two threads, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int16_t> slots_;  // queueBlocks blocks of kBlockSamples
    size_t head_ = 0;             // next slot to fill
    size_t queued_ = 0;
    bool publishWanted_ = false;
    bool finishing_ = false;
    bool ended_ = false;  // the recording cannot go on; no more blocks are taken
    bool writeFailed_ = false;
    bool stalledTold_ = false;  // the user heard of a disk that fell behind
    std::string endReason_;
    std::string summary_;  // for Finish, when the user was not told already
    int64_t framesWritten_ = 0;
    std::string placedAt_;    // the name the file has, once it has one
    bool concluded_ = false;  // the file is complete and closed, or given up

    // The writer thread's own.
    std::unique_ptr<fileio::ReplacementFile> file_;  // the recording, open while it goes on
    std::unique_ptr<fileio::WavWriter> wav_;
    bool placed_ = false;
    std::string where_;  // the name it was given

    std::thread writer_;
};

}  // namespace vorlix::iqfile
