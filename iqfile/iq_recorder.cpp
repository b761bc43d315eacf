/*
 * Records blocks on the window's thread and writes them to disk on a thread of its own. Captured
 * copies each block into a ring of slots under mutex_, Stopped asks for the file to be published,
 * and Finish sets finishing_ and joins the writer. Run drains the ring into wav_ one block at a
 * time, with the lock released while it writes. At the end Run publishes or discards the file and
 * builds a summary, which goes to the user through poster_ when the recording ended by itself, and
 * otherwise comes back from Finish. The first publish commits the temporary under path_; later
 * ones only update the header and sync.
 */
#include "iqfile/iq_recorder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "receiver/receiver_state.h"
#include "tools/demod_errors.h"
#include "tools/replacement_file.h"
#include "tools/wav_writer.h"

namespace vorlix {

IqRecorder::IqRecorder(std::string path, EventPoster& poster,
                       std::function<void(const std::string&)> tell, Options options)
    : path_(std::move(path)), poster_(poster), tell_(std::move(tell)), options_(std::move(options)) {
    // With zero slots, every modulo by queueBlocks would divide by zero, so at least one slot is
    // kept.
    if (options_.queueBlocks == 0) options_.queueBlocks = 1;
    slots_.resize(options_.queueBlocks * kBlockSamples);
    temporary_ = std::make_unique<tools::ReplacementFile>(path_);
    // A descriptor of our own stays open when the temporary is renamed, so
    // that On after Off goes on writing the very same file.
    fd_ = dup(temporary_->fd());
    if (fd_ < 0) throw tools::FileError(path_, std::string("cannot write: ") + std::strerror(errno));
    try {
        // If the writer cannot be made, the duplicate descriptor is closed here; temporary_,
        // already constructed, is destroyed as the constructor unwinds.
        wav_ = std::make_unique<tools::WavWriter>(fd_, tools::kUnknownFrames, path_);
    } catch (...) {
        close(fd_);
        throw;
    }
    writer_ = std::thread([this] { Run(); });
}

IqRecorder::~IqRecorder() {
    // Joins the writer and writes what is queued; destroying a thread that can still be joined
    // would end the program.
    if (writer_.joinable()) Finish();
    wav_.reset();
    if (fd_ >= 0) close(fd_);
}

void IqRecorder::Captured(const int16_t* samples, size_t count) noexcept {
    if (count != static_cast<size_t>(kBlockSamples)) return;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || finishing_) return;
        // Here every slot holds a block the writer has not yet taken.
        if (queued_ == options_.queueBlocks) {
            // Dropping this block would leave a hole in the recording; end
            // it here instead, with everything before it kept.
            ended_ = true;
            keepOnEnd_ = true;
            endReason_ = "the disk did not keep up";
        } else {
            std::memcpy(&slots_[head_ * kBlockSamples], samples, count * sizeof(int16_t));
            head_ = (head_ + 1) % options_.queueBlocks;
            ++queued_;
        }
    }
    wake_.notify_one();
}

void IqRecorder::Stopped() noexcept {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || finishing_) return;
        publishWanted_ = true;
    }
    wake_.notify_one();
}

std::string IqRecorder::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    return summary_;
}

int64_t IqRecorder::FramesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

void IqRecorder::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return queued_ > 0 || publishWanted_ || finishing_ || ended_; });
        if (queued_ > 0 && !writeFailed_) {
            // The oldest queued block: with 240 slots, head_ 5 and queued_ 3, tail is
            // (5+240-3)%240 = 2.
            const size_t tail = (head_ + options_.queueBlocks - queued_) % options_.queueBlocks;
            // Captured cannot overwrite this slot while the lock is released, because queued_
            // still counts it until the write is done.
            lock.unlock();
            std::string failure;
            try {
                if (options_.beforeWrite) options_.beforeWrite();
                wav_->Write(&slots_[tail * kBlockSamples], kBlockFrames);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            lock.lock();
            --queued_;
            if (failure.empty()) {
                framesWritten_ += kBlockFrames;
            } else {
                writeFailed_ = true;
                ended_ = true;
                keepOnEnd_ = false;
                endReason_ = failure;
            }
            continue;
        }
        // After a failed write, the blocks still queued are given up.
        if (writeFailed_) queued_ = 0;
        // Reached only when the queue is empty or a write failed, so Finish writes everything
        // queued before the recording ends.
        if (ended_ || finishing_) break;
        if (publishWanted_) {
            publishWanted_ = false;
            lock.unlock();
            std::string failure;
            try {
                Publish(false);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            lock.lock();
            if (!failure.empty()) {
                ended_ = true;
                keepOnEnd_ = false;
                endReason_ = failure;
            }
        }
    }

    // The recording ends: because the program ends, or it cannot go on.
    const bool told = ended_;
    std::string reason = endReason_;
    // A disk that fell behind keeps every block written so far; a failed write or publish gives
    // the file up.
    const bool keep = !ended_ || keepOnEnd_;
    const int64_t frames = framesWritten_;
    lock.unlock();

    std::string outcome;
    if (keep) {
        try {
            outcome = Publish(true);
        } catch (const std::exception& e) {
            if (reason.empty()) reason = e.what();
            outcome = Discard();
        }
    } else {
        outcome = Discard();
    }

    std::string summary;
    if (reason.empty()) {
        summary = outcome;
    } else {
        summary = "Recording to " + path_ + " stopped after " + Duration(frames) + ": " + reason +
                  ". " + outcome + " Listening goes on.";
    }
    lock.lock();
    summary_ = told ? "" : summary;
    lock.unlock();
    if (told) {
        // The lambda holds its own copies of tell and summary, so it can run on the window's
        // thread after Run has returned.
        poster_.Post([tell = tell_, summary] { tell(summary); });
    }
}

std::string IqRecorder::Publish(bool last) {
    // With nothing written and nothing published yet, an Off does nothing, and the end leaves
    // path_ alone.
    if (!published_ && framesWritten_ == 0) {
        if (!last) return {};
        temporary_.reset();
        return "Nothing was recorded; " + path_ + " is as it was.";
    }
    if (last) {
        wav_->Close();
    } else {
        wav_->UpdateHeader();
    }
    if (!published_) {
        // Kept, committed, until the recorder goes: it put its own signal
        // handlers in place of the program's, and gives them back only then.
        temporary_->Commit();
        published_ = true;
    } else if (fdatasync(fd_) != 0) {
        throw tools::FileError(path_, std::string("cannot write: ") + std::strerror(errno));
    }
    return path_ + " holds the " + Duration(framesWritten_) + " recorded.";
}

std::string IqRecorder::Discard() {
    temporary_.reset();
    if (published_) return path_ + " keeps what was recorded until the last Off.";
    return "Nothing was kept; " + path_ + " is as it was.";
}

std::string IqRecorder::Duration(int64_t frames) {
    // For example, 3,000,000 frames is 62 s, giving "1 min 2 s"; 90,000 frames gives "1.9 s".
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

}  // namespace vorlix
