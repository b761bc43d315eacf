/*
 * Copies captured bytes into a ring in pieces that stop at the ring's end, raising each
 * notification whose offset a piece covers; CheckedPositions validates a caller's offsets before
 * they are installed.
 */
#include "audio/pulse/capture_loop.h"

#include <algorithm>
#include <cstring>

namespace vorlix::audio {

void CaptureLoop::Store(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        // Ring 16384, position 12288, 8192 bytes: a first piece of 4096 up to the end, then 4096
        // from offset 0.
        const size_t take = std::min(bytes, buffer_.size() - position_);
        if (data != nullptr) {
            std::memcpy(buffer_.data() + position_, data, take);
            data += take;
        } else {
            std::memset(buffer_.data() + position_, 0, take);
        }
        for (size_t i = 0; i < notify_.size(); ++i) {
            const auto offset = static_cast<size_t>(notify_[i].offset);
            // Tested against the span just written, position_ up to position_ + take, so each
            // offset fires once per pass.
            if (offset >= position_ && offset < position_ + take) signals_[i].Raise(poster_);
        }
        position_ = (position_ + take) % buffer_.size();
        bytes -= take;
    }
}

std::vector<NotifyPosition> CheckedPositions(int32_t count, const NotifyPosition* positions, size_t size,
                                             const std::string& op) {
    // A negative count gives an empty list.
    std::vector<NotifyPosition> list(positions, positions + std::max(count, 0));
    for (const auto& n : list) CheckRange(n.offset, 1, size, 0, op);
    return list;
}

}  // namespace vorlix::audio
