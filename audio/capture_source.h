// Where captured frames come from when no sound card records them: a
// recording played back as if it were the front end. The root that owns the
// playback stream fills its capture buffer from a source at the pace of the
// playback clock, so input and output cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix::audio {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Fills `frames` frames of interleaved 16-bit stereo (left, right, ...).
    // Called on the sound library's thread, so it must not block for long
    // and must not throw: a source that can deliver no more gives silence.
    virtual void Read(int16_t* interleaved, size_t frames) noexcept = 0;
};

}  // namespace vorlix::audio
