/*
 * Records 16-bit blocks to FILE on a thread of its own. Take copies each whole block into a ring
 * of slots under mutex_ and wakes the writer thread. That thread's Run writes the oldest slot
 * through a WavWriter on a ReplacementFile made with the first block. Pause asks Run to update the
 * header and put the file under its name; Finish lets Run drain the queue and end. A full queue or
 * a failed write also ends the recording, and Run then closes and publishes the file or discards
 * it. The outcome is told through the poster, or left in summary_ for Finish.
 */
#include "iqfile/block_recorder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/end_signals.h"
#include "receiver/receiver_state.h"
#include "base/errors.h"
#include "fileio/file_copy.h"
#include "fileio/wav_writer.h"

namespace vorlix::iqfile {

BlockRecorder::BlockRecorder(std::string path, audio::EventPoster& poster,
                             std::function<void(const std::string&)> tell, Options options)
    : path_(std::move(path)), poster_(poster), tell_(std::move(tell)), options_(std::move(options)) {
    // A queue of zero slots would make the ring's modulo divide by zero, so at least one slot is
    // kept.
    if (options_.queueBlocks == 0) options_.queueBlocks = 1;
    {
        // A temporary file made and removed at once passes every check the
        // real one will; no signal may end the program in between.
        const EndSignalsBlocked blocked;
        const fileio::ReplacementFile probe(path_);
    }
    // What FILE is before any recording: its exists flag picks between "is as it was" and "was not
    // made", and the first Publish is given it.
    found_ = fileio::FileId::Of(path_);
    slots_.resize(options_.queueBlocks * kBlockSamples);
    // The writer thread blocks the ending signals as well, so none of them is delivered to it.
    writer_ = std::thread([this] {
        const EndSignalsBlocked blocked;
        Run();
    });
}

BlockRecorder::~BlockRecorder() {
    if (writer_.joinable()) Finish();
}

void BlockRecorder::Take(const int16_t* samples, size_t count) noexcept {
    // Each slot holds exactly kBlockSamples, so any other count is ignored.
    if (count != static_cast<size_t>(kBlockSamples)) return;
    std::string stalled;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || finishing_) return;
        if (queued_ == options_.queueBlocks) {
            // Dropping this block would leave a hole in the recording; end
            // it here instead, with everything before it kept. Said now: the
            // disk may stay stalled for a long time.
            ended_ = true;
            // Marks the stall as told, so that Run does not tell its reason again at the end.
            stalledTold_ = true;
            // Blocks still queued go on to the file, so they count in what is kept.
            const std::string kept = Duration(framesWritten_ + static_cast<int64_t>(queued_) * kBlockFrames);
            stalled = "Recording to " + path_ + " stopped after " + kept + ": the disk did not keep up. The " +
                      kept + " recorded are kept once the disk has written them; listening goes on.";
        } else {
            std::memcpy(&slots_[head_ * kBlockSamples], samples, count * sizeof(int16_t));
            // head_ is the next free slot; Run finds the oldest queued slot by going back queued_
            // slots from it.
            head_ = (head_ + 1) % options_.queueBlocks;
            ++queued_;
        }
    }
    // Notified after the lock is released, so the woken writer thread does not at once block on
    // mutex_.
    wake_.notify_one();
    if (!stalled.empty()) Post(std::move(stalled));
}

void BlockRecorder::Pause() noexcept {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || finishing_) return;
        // Run publishes only once the blocks still queued are written, since it always takes a
        // queued block first while no write has failed.
        publishWanted_ = true;
    }
    wake_.notify_one();
}

std::string BlockRecorder::Finish() {
    {
        std::lock_guard lock(mutex_);
        // Run drains the queue, then ends the recording and leaves the outcome in summary_ rather
        // than posting it.
        finishing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    return summary_;
}

int64_t BlockRecorder::FramesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

double BlockRecorder::SecondsQueued() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(queued_) * kBlockFrames / 48000.0;
}

// Tells what stays if the program ends now: concluded_ means the final Publish has run, and
// placedAt_ is set once a Publish has given the file a name.
std::string BlockRecorder::KeptIfEndedAtOnce() const {
    std::lock_guard lock(mutex_);
    if (concluded_) return placedAt_.empty() ? "nothing was recorded" : placedAt_ + " is complete already";
    if (placedAt_.empty()) return "nothing of the recording is kept";
    return placedAt_ + " keeps what the last Off put in it";
}

void BlockRecorder::Post(std::string text) {
    // tell_ is copied into the posted call, so the call holds no reference to this recorder.
    poster_.Post([tell = tell_, text = std::move(text)] { tell(text); });
}

// The reason of a failure without the file's name, which the message
// around it gives.
std::string BlockRecorder::Reason(const std::exception& e) const {
    const std::string what = e.what();
    const std::string prefix = path_ + ": ";
    // With path_ "out.wav", a what() of "out.wav: cannot write: ..." gives "cannot write: ...".
    return what.starts_with(prefix) ? what.substr(prefix.size()) : what;
}

void BlockRecorder::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return queued_ > 0 || publishWanted_ || finishing_ || ended_; });
        if (queued_ > 0 && !writeFailed_) {
            // With 4 slots, head_ 1 and 3 queued, the oldest slot is (1 + 4 - 3) % 4 = 2.
            const size_t tail = (head_ + options_.queueBlocks - queued_) % options_.queueBlocks;
            // The write runs unlocked so that Take can go on queuing. The slot stays counted in
            // queued_ until it is written, so Take never fills it meanwhile.
            lock.unlock();
            std::string failure;
            try {
                // The file is made only with the first block, so a recording that never got audio
                // leaves FILE untouched.
                if (!file_) Create();
                if (options_.beforeWrite) options_.beforeWrite();
                wav_->Write(&slots_[tail * kBlockSamples], kBlockFrames);
            } catch (const std::exception& e) {
                failure = Reason(e);
            }
            lock.lock();
            --queued_;
            if (failure.empty()) {
                framesWritten_ += kBlockFrames;
            } else {
                // After a failed write nothing more is written and the loop ends; the reason is
                // told with the outcome.
                writeFailed_ = true;
                ended_ = true;
                endReason_ = failure;
            }
            continue;
        }
        // Blocks queued behind a failed write are dropped, since nothing will write them.
        if (writeFailed_) queued_ = 0;
        if (ended_ || finishing_) break;
        // A failed Publish here ends the recording like a failed write. writeFailed_ stays false,
        // so the final Publish still writes a complete file.
        if (publishWanted_) {
            publishWanted_ = false;
            lock.unlock();
            std::string failure;
            std::string moved;
            try {
                Publish(false, moved);
            } catch (const std::exception& e) {
                failure = Reason(e);
            }
            if (!moved.empty()) Post(moved);
            lock.lock();
            if (!failure.empty()) {
                ended_ = true;
                endReason_ = failure;
            }
        }
    }

    // The recording ends: because the program ends, or it cannot go on.
    std::string reason = endReason_;
    // Read under the lock, since Take may have set it while a block was being written.
    const bool stalledTold = stalledTold_;
    lock.unlock();

    std::string outcome;
    std::string moved;
    try {
        // If the last Publish fails, the file is discarded, or left where another program moved
        // it; a reason found earlier is kept over this one.
        outcome = Publish(true, moved);
    } catch (const std::exception& e) {
        if (reason.empty()) reason = Reason(e);
        outcome = Discard();
    }
    if (!moved.empty()) outcome = moved + " " + outcome;

    lock.lock();
    const int64_t frames = framesWritten_;
    // Once the program ends the window shows nothing more: what it did not
    // show goes to the terminal.
    const bool toWindow = !finishing_;
    std::string text = outcome;
    // Take has already told a stall, so after one only the outcome is told.
    if (!reason.empty() && !stalledTold) {
        text = "Recording to " + path_ + " stopped after " + Duration(frames) + ": " + reason + ". " + outcome +
               (toWindow ? " Listening goes on." : "");
    }
    summary_ = toWindow ? "" : text;
    concluded_ = true;
    lock.unlock();
    if (toWindow) Post(text);
}

void BlockRecorder::Create() {
    auto file = std::make_unique<fileio::ReplacementFile>(path_);
    // The length is unknown, so the file becomes RF64 only if it outgrows WAV. file_ is set only
    // after both objects are made, so when the WavWriter throws, Publish sees no file at all.
    wav_ = std::make_unique<fileio::WavWriter>(file->fd(), fileio::kUnknownFrames, path_, options_.container);
    file_ = std::move(file);
}

std::string BlockRecorder::Publish(bool last, std::string& moved) {
    // With no file yet, or a file never placed that holds no frames, an Off does nothing and the
    // end discards the file.
    if (!file_ || (!placed_ && framesWritten_ == 0)) {
        if (!last) return {};
        Discard();
        return "Nothing was recorded; " + path_ + (found_.exists ? " is as it was." : " was not made.");
    }
    if (writeFailed_) {
        // What a failed write left of its block goes; every whole block
        // before it stays.
        wav_->KeepFrames(framesWritten_);
    }
    if (last) {
        wav_->Close();
    } else {
        wav_->UpdateHeader();
    }
    // On the first publish the temporary gets a name in where_. That name differs from path_ when
    // FILE was changed meanwhile, and each way of ending up elsewhere gets its own message.
    if (!placed_) {
        const fileio::ReplacementFile::Temporary temporary = file_->KeepTemporary();
        where_ = file_->Publish(found_);
        placed_ = true;
        if (temporary == fileio::ReplacementFile::Temporary::kMoved) {
            moved =
                "The folder of " + path_ + " was moved while recording; the recording is in " + where_ + ".";
        } else if (where_ != path_) {
            moved = path_ +
                    " was changed by another program while recording, so it is left as it "
                    "is; the recording is in " +
                    where_ + ".";
        }
        // A restored temporary is told first, followed by any other move message in the same text.
        if (temporary == fileio::ReplacementFile::Temporary::kRestored) {
            moved = "The recording's temporary file beside " + path_ +
                    " was removed by another program; it was made again from the file the "
                    "recorder still held, with nothing lost." +
                    (moved.empty() ? "" : " " + moved);
        }
    } else {
        // On later publishes, what the updated header counts is made to reach the disk, not only
        // the cache.
        if (fdatasync(file_->fd()) != 0) {
            throw FileError(path_, std::string("cannot write: ") + std::strerror(errno));
        }
        // The name where_ no longer leads to the open file: it was moved, or it was removed and
        // perhaps taken by another file.
        if (fileio::FileId::Of(where_) != fileio::FileId::OfDescriptor(file_->fd())) {
            // Moved with its folder, it stays where it went; only a file
            // that lost its name is written again under FILE.
            const std::string now = fileio::NameOfDescriptor(file_->fd());
            if (!now.empty()) {
                moved = where_ + " was moved while recording; the recording is in " + now + " now.";
                where_ = now;
            } else {
                moved = Relocate();
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        placedAt_ = where_;
    }
    const std::string outcome = where_ + " holds the " + Duration(framesWritten_) + " recorded.";
    if (last) {
        // On the last publish the writer and the file are released here, so nothing is left for
        // Discard.
        wav_.reset();
        file_.reset();
    }
    return outcome;
}

std::string BlockRecorder::Relocate() {
    // Checked before the copy is published: a file still under the old name means another
    // program's file holds it now.
    const bool replaced = fileio::FileId::Of(where_).exists;
    // The file lost its name, so it is free for a copy, unless another
    // program's file took it.
    auto copy = std::make_unique<fileio::ReplacementFile>(path_);
    // The whole file so far is copied, since MoveTo needs a descriptor that holds it; the writer
    // then goes on in the copy.
    fileio::CopyFile(file_->fd(), copy->fd(), path_);
    // Published with no identity to expect; the name it gets may equal the old one, which chooses
    // between the last two messages.
    const std::string name = copy->Publish(fileio::FileId{});
    if (wav_) wav_->MoveTo(copy->fd());
    const std::string old = where_;
    // The old file goes, and with it the space it took.
    file_ = std::move(copy);
    where_ = name;
    if (replaced) {
        return old +
               " was replaced by another program while recording, so it is left as it is; the "
               "recording is in " +
               name + " now.";
    }
    if (name == old) return old + " was removed while recording and is made again with the recording.";
    return old + " was removed while recording; the recording is in " + name + " now.";
}

std::string BlockRecorder::Discard() {
    std::string name = where_;
    // Kept when the placed file still has the name where_ or, if it was moved, a name the
    // descriptor still gives.
    bool kept = placed_ && file_ && fileio::FileId::Of(where_) == fileio::FileId::OfDescriptor(file_->fd());
    if (placed_ && file_ && !kept) {
        // Moved by another program: it keeps the recording where it went.
        name = fileio::NameOfDescriptor(file_->fd());
        kept = !name.empty();
    }
    wav_.reset();
    file_.reset();
    if (!placed_) return "Nothing was kept; " + path_ + (found_.exists ? " is as it was." : " was not made.");
    if (kept) return name + " keeps what was recorded until the last Off.";
    return "What was recorded is lost: " + where_ + " no longer holds it.";
}

// Under a minute in tenths of a second: 90000 frames is "1.9 s". Under an hour in minutes and
// seconds: 3000000 frames is 62 s, "1 min 2 s". Above that in hours and minutes: 180000000 frames
// is 3750 s, "1 h 2 min".
std::string BlockRecorder::Duration(int64_t frames) {
    const int64_t seconds = frames / 48000;
    if (seconds < 60) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / 48000.0);
        return text;
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

}  // namespace vorlix::iqfile
