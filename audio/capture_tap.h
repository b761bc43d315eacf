// Something that wants every block the streaming cycle hands to the chain,
// such as a recording of the band. Called on the window's thread inside
// the cycle, so it must return at once and must not throw.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix::audio {

class CaptureTap {
public:
    virtual ~CaptureTap() = default;
    // The block just read from the capture buffer, as DSP gets it but for
    // the mirroring that makes the chain hear the upper sideband: the band
    // as on the air, `count` interleaved samples, left (I), right (Q).
    virtual void Captured(const int16_t* samples, size_t count) noexcept = 0;
    // The user pressed Off: no blocks follow until On.
    virtual void Stopped() noexcept = 0;
};

}  // namespace vorlix::audio
