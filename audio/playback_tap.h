// Something that wants every block the streaming cycle writes into the
// output ring, such as a recording of what is heard. Called on the window's
// thread inside the cycle, so it must return at once and must not throw.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix::audio {

class PlaybackTap {
public:
    virtual ~PlaybackTap() = default;
    // The block just written into the output ring: `count` interleaved
    // samples, left, right, as the card plays them.
    virtual void Played(const int16_t* samples, size_t count) noexcept = 0;
    // The user pressed Off: no blocks follow until On.
    virtual void Stopped() noexcept = 0;
};

}  // namespace vorlix::audio
