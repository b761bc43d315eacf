// A fixed ring of chunk buffers handed round in order between the thread
// that runs the chain and one that does the file work: the file thread
// reads input into a free slot, the chain turns it into audio, the file
// thread writes the audio and frees the slot. Memory stays what the slots
// hold, however long the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace vorlix::fileio {

class BlockRing {
public:
    struct Slot {
        std::vector<int16_t> input;  // interleaved frames
        std::vector<int16_t> audio;  // interleaved frames
        int64_t frames = 0;          // how many of them the slot holds
    };

    // `slots` buffers of `samples` samples each way.
    BlockRing(size_t slots, size_t samples);

    // --- the chain's side ---
    // The next slot in order once it holds input; nullptr at the end of the
    // input, when the file thread failed or when Stop was called.
    Slot* NextInput();
    // Hands the slot NextInput gave back, its audio ready to write.
    void AudioReady();
    // No more audio will come; the file thread finishes what it has.
    void FinishAudio();

    // --- the file thread's side ---
    // Runs until all audio is written, the chain stops or one of the calls
    // throws. `read` fills a slot's input and returns the frames, 0 at the
    // end; `write` writes a slot's audio. What either throws ends the loop
    // and is kept for Failure().
    template <typename Read, typename Write>
    void Serve(Read&& read, Write&& write);

    // Ends the file thread's loop and the chain's waiting early.
    void Stop();

    // The first failure of the file thread, in the order the work was
    // given: a write fails before any later read would have. Null if none.
    // Only after the file thread has ended.
    std::exception_ptr Failure() const { return writeFailure_ ? writeFailure_ : readFailure_; }
    // Frames written so far.
    int64_t FramesWritten() const;

private:
    enum class State { kFree, kFilled, kWorked };

    std::vector<Slot> slots_;
    std::vector<State> states_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t readAt_ = 0;   // next slot to read into
    size_t workAt_ = 0;   // next slot the chain takes
    size_t writeAt_ = 0;  // next slot to write out
    bool inputEnded_ = false;
    bool audioEnded_ = false;
    bool stopped_ = false;
    int64_t framesWritten_ = 0;
    std::exception_ptr readFailure_;
    std::exception_ptr writeFailure_;
};

template <typename Read, typename Write>
void BlockRing::Serve(Read&& read, Write&& write) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Writing first keeps the audio moving and the slots free.
        changed_.wait(lock, [&] {
            return stopped_ || states_[writeAt_] == State::kWorked ||
                   (!inputEnded_ && states_[readAt_] == State::kFree) || (audioEnded_ && inputEnded_);
        });
        if (stopped_) return;
        if (states_[writeAt_] == State::kWorked) {
            Slot& slot = slots_[writeAt_];
            lock.unlock();
            try {
                write(slot);
            } catch (...) {
                lock.lock();
                writeFailure_ = std::current_exception();
                stopped_ = true;
                changed_.notify_all();
                return;
            }
            lock.lock();
            framesWritten_ += slot.frames;
            states_[writeAt_] = State::kFree;
            writeAt_ = (writeAt_ + 1) % slots_.size();
        } else if (!inputEnded_ && states_[readAt_] == State::kFree) {
            Slot& slot = slots_[readAt_];
            lock.unlock();
            int64_t frames = 0;
            std::exception_ptr failure;
            try {
                frames = read(slot);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                // Audio still to write comes before this failure.
                readFailure_ = failure;
                inputEnded_ = true;
            } else if (frames == 0) {
                inputEnded_ = true;
            } else {
                slot.frames = frames;
                states_[readAt_] = State::kFilled;
                readAt_ = (readAt_ + 1) % slots_.size();
            }
        } else {
            return;  // everything read has been worked and written
        }
        changed_.notify_all();
    }
}

}  // namespace vorlix::fileio
