// Where playback stands, between and despite the sound server's reports.
//
// A server tells how far it has played only now and then, and in steps: a
// PipeWire graph takes a whole period of a stream at once, so its read
// index runs ahead of the sound heard by up to a period, and stands still
// in between. A cursor read straight off such reports jumps by a period,
// and one extrapolated from a stale report runs past the end of what was
// handed over although nothing ran dry.
//
// So playback is timed by a clock of its own, running at the stream's byte
// rate on the system's clock, and the reports only bound it: it may never
// stand past what the server says it has taken, and it follows the lowest
// of the reports, which is where the server's steps meet the sound taken
// at an even pace, over each second. Between reports it moves smoothly, as
// a sound card's cursor does.
#pragma once

#include <cstdint>
#include <limits>

namespace vorlix::audio {

class PlayClock {
public:
    explicit PlayClock(double bytesPerSecond) : bytesPerMicrosecond_(bytesPerSecond / 1e6) {}

    // Playback of the stream's first byte since this starts at `atUsec`.
    void Start(int64_t atUsec);
    // From `atUsec` on the server takes the stream at another rate: a
    // stream whose rate is matched to another clock's.
    void SetRate(int64_t atUsec, double bytesPerSecond);
    // The server's account, made at `atUsec`: it had played `heardBytes` of
    // the stream since Start by then. Accounts from before Start are old.
    void Report(int64_t atUsec, double heardBytes);
    // Bytes heard since Start at `nowUsec`, no more than the `handed` bytes
    // the server was given: a clock past them means the server ran dry.
    int64_t Heard(int64_t nowUsec, int64_t handed) const;

private:
    // Over this long the lowest report sets where the clock stands.
    static constexpr int64_t kFloorWindowUsec = 1'000'000;

    double At(int64_t usec) const {
        return anchorHeard_ + static_cast<double>(usec - anchorUsec_) * bytesPerMicrosecond_;
    }

    double bytesPerMicrosecond_;
    int64_t startUsec_ = 0;
    int64_t anchorUsec_ = 0;
    double anchorHeard_ = 0;
    int64_t windowStartUsec_ = 0;
    double lowestAhead_ = std::numeric_limits<double>::infinity();
};

}  // namespace vorlix::audio
