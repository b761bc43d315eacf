// Front ends and cables that deliver Q on the left and I on the right give
// a mirrored spectrum; exchanging the channels as they are read puts I back
// on the left before anything looks at the samples.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace vorlix {

// Exchanges left and right of every frame of interleaved 16-bit samples.
inline void SwapIq(std::span<int16_t> interleaved) {
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        std::swap(interleaved[i], interleaved[i + 1]);
    }
}

}  // namespace vorlix
