// The looping capture buffer in memory, and the notifications of the
// offsets that capture passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/event_table.h"
#include "audio/sound.h"

namespace vorlix::audio {

// Guarded by the main loop's lock.
class CaptureLoop {
public:
    CaptureLoop(size_t bytes, EventPoster& poster, std::weak_ptr<EventTable> events)
        : buffer_(bytes, 0), poster_(poster), events_(std::move(events)) {}

    size_t Size() const { return buffer_.size(); }
    void SetNotifications(std::vector<NotifyPosition> list) {
        signals_.clear();
        for (const auto& n : list) signals_.emplace_back(events_, n.eventId);
        notify_ = std::move(list);
    }
    void Rewind() { position_ = 0; }
    void Read(int32_t start, int32_t bytes, void* dest) const {
        std::memcpy(dest, buffer_.data() + start, static_cast<size_t>(bytes));
    }
    // One last notification, so that the window's next read finds out
    // that capture has failed.
    void SignalFailure() const {
        if (!signals_.empty()) signals_.front().Raise(poster_);
    }

    // Copies into the looping buffer (a hole in the stream as silence) and
    // signals each notification offset the capture position passes.
    void Store(const uint8_t* data, size_t bytes);

private:
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    EventPoster& poster_;
    std::weak_ptr<EventTable> events_;
    std::vector<NotifyPosition> notify_;
    std::vector<EventSignal> signals_;  // one for each of notify_
};

// The notification list a caller passed, each offset checked to lie in a
// buffer of `size` bytes; throws SoundError naming `op`.
std::vector<NotifyPosition> CheckedPositions(int32_t count, const NotifyPosition* positions, size_t size,
                                             const std::string& op);

}  // namespace vorlix::audio
