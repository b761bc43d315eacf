/*
 * Implements the chain's side of the ring and Stop. Each call changes state under mutex_ and wakes
 * every waiter on changed_ only after releasing the lock, so Serve and a waiting NextInput both
 * recheck their conditions.
 */
#include "fileio/block_ring.h"

namespace vorlix::fileio {

BlockRing::BlockRing(size_t slots, size_t samples)
    : slots_(slots, Slot{std::vector<int16_t>(samples), std::vector<int16_t>(samples), 0}),
      states_(slots, State::kFree) {}

BlockRing::Slot* BlockRing::NextInput() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || states_[workAt_] == State::kFilled || inputEnded_; });
    // After input ends, slots already filled are still handed out in order. nullptr comes only
    // once the slot at workAt_ is not filled.
    if (stopped_ || states_[workAt_] != State::kFilled) return nullptr;
    return &slots_[workAt_];
}

void BlockRing::AudioReady() {
    {
        const std::lock_guard lock(mutex_);
        states_[workAt_] = State::kWorked;
        workAt_ = (workAt_ + 1) % slots_.size();
    }
    changed_.notify_all();
}

void BlockRing::FinishAudio() {
    {
        const std::lock_guard lock(mutex_);
        audioEnded_ = true;
    }
    changed_.notify_all();
}

void BlockRing::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

int64_t BlockRing::FramesWritten() const {
    const std::lock_guard lock(mutex_);
    return framesWritten_;
}

}  // namespace vorlix::fileio
