// Keeps the ring's lead when capture and playback run from two clocks.
//
// A front end on one sound card and speakers on another take and give
// sound at rates that differ by tens to hundreds of parts per million:
// capture faster than playback fills the ring until the cycle writes over
// the play cursor; slower, it runs dry. Either way the ring restarts, and
// the restart is heard.
//
// The lead the ring holds when a block is written tells the two rates
// apart: it grows by what capture gave more than playback took. Taken as a
// mean over groups of an even number of cycles (capture that comes two
// blocks at once then weighs the same in every group), it rises in a
// straight line whose slope is the drift, measured while the stream keeps
// its nominal rate. Once that drift is sure, and the lead has moved its
// way by a quarter of a block, a loop steers the output
// stream's rate, so that the server resamples and the chain's samples stay
// as they are, and holds the lead near two blocks. Where the
// clocks agree within what the measure can tell, the rate stays exactly the
// nominal one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace vorlix::audio {

class RateMatcher {
public:
    explicit RateMatcher(uint32_t nominalRate) : nominal_(nominalRate), rate_(nominalRate) {}

    // Playback started afresh from the ring: the lead it holds now is the
    // one to keep. The drift measured so far, and the rate, stay.
    void Restart();
    // A block is about to be handed over at `usec`, with `leadFrames` of
    // the ring still ahead of the play cursor. Returns the stream's new
    // rate, in whole frames per second, when it should change.
    std::optional<uint32_t> Observe(int64_t usec, double leadFrames);

    uint32_t Rate() const { return rate_; }
    // Capture's rate against playback's, in parts per million: positive
    // when capture runs fast, as measured before the loop steered. Empty
    // until enough has been seen.
    std::optional<double> DriftPpm() const { return drift_; }
    // The mean lead of the last group of cycles, and the one kept, frames.
    double Lead() const { return lastLead_; }
    std::optional<double> TargetLead() const { return target_; }

    // Cycles per group: even, about a second of blocks of 2048 frames.
    static constexpr int kGroupCycles = 24;

private:
public:
    struct Point {
        double seconds;  // since Restart
        double lead;     // frames
    };

private:
    void EndGroup();
    std::optional<uint32_t> Steer();

    const uint32_t nominal_;
    uint32_t rate_;
    std::optional<double> drift_;
    double driftError_ = 0;     // its standard error, ppm
    bool halvesAgree_ = false;  // each half of the points shows the drift
    std::optional<double> target_;
    std::optional<double> startLead_;  // of the first group that counts
    bool steering_ = false;
    double held_ = 0;  // ppm the loop holds
    std::optional<int64_t> startUsec_;
    int64_t lastUsec_ = 0;
    bool paused_ = false;  // the group had a pause in it
    int groupCycles_ = 0;
    int groupsSeen_ = 0;
    double groupLead_ = 0, groupSeconds_ = 0;
    double lastLead_ = 0;
    std::deque<Point> points_;
};

}  // namespace vorlix::audio
