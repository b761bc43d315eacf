#include "audio/pulse/play_clock.h"

#include <algorithm>
#include <cmath>

namespace vorlix::audio {

void PlayClock::Start(int64_t atUsec) {
    startUsec_ = anchorUsec_ = windowStartUsec_ = atUsec;
    anchorHeard_ = 0;
    lowestAhead_ = std::numeric_limits<double>::infinity();
}

void PlayClock::SetRate(int64_t atUsec, double bytesPerSecond) {
    anchorHeard_ = At(atUsec);
    anchorUsec_ = atUsec;
    bytesPerMicrosecond_ = bytesPerSecond / 1e6;
}

void PlayClock::Report(int64_t atUsec, double heardBytes) {
    if (atUsec < startUsec_) return;
    const double ahead = heardBytes - At(atUsec);
    if (ahead < 0) {
        // The clock ran past what the server has played: back to it at once.
        anchorHeard_ += ahead;
        lowestAhead_ = 0;
    } else {
        lowestAhead_ = std::min(lowestAhead_, ahead);
    }
    if (atUsec - windowStartUsec_ >= kFloorWindowUsec) {
        // Every report of the last second stood ahead of the clock: it runs
        // late (or started late), by the least of them.
        if (std::isfinite(lowestAhead_)) anchorHeard_ += lowestAhead_;
        windowStartUsec_ = atUsec;
        lowestAhead_ = std::numeric_limits<double>::infinity();
    }
}

int64_t PlayClock::Heard(int64_t nowUsec, int64_t handed) const {
    const double heard = std::clamp(At(nowUsec), 0.0, static_cast<double>(handed));
    return static_cast<int64_t>(heard);
}

}  // namespace vorlix::audio
