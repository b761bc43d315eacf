// What vorlix-demod must produce, computed by running the chain directly
// on blocks of 2048 frames, the last one completed with zeros, through the
// front-end stage with the options given (none: the chain alone).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/front_end/front_end.h"
#include "receiver/sideband.h"
#include "support/recording_messages.h"
#include "support/reference_sideband.h"

namespace vorlix::test {

// `tuning` is the slider's position as the window shows it for `sideband`.
inline std::vector<int16_t> ReferenceDemod(std::span<const int16_t> iq, int16_t tuning,
                                           std::optional<double> gain = std::nullopt,
                                           Sideband sideband = Sideband::kLower,
                                           const FrontEndOptions& options = {}) {
    FrontEnd frontEnd(options);
    auto state = std::make_unique<ReceiverState>();
    state->gain = gain;
    FakeDspHost host;
    host.tuning = static_cast<int16_t>(ChainPosition(sideband, tuning));
    std::vector<int16_t> audio;
    for (size_t first = 0; first < iq.size(); first += kBlockSamples) {
        const size_t n = std::min<size_t>(kBlockSamples, iq.size() - first);
        state->inSamples.fill(0);
        std::copy_n(iq.begin() + static_cast<ptrdiff_t>(first), n, state->inSamples.begin());
        ReferenceBlock(&frontEnd, *state, host, sideband);
        audio.insert(audio.end(), state->outSamples.begin(), state->outSamples.begin() + n);
    }
    return audio;
}

}  // namespace vorlix::test
