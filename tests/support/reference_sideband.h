// The way of a block into the chain spelt out with the free functions, as
// the cycle and vorlix-demod each ran it on their own before one object
// held it: the front-end stage's checks and corrections on the band as on
// the air, then the mirror for the upper sideband, then DSP. SidebandPath
// and the programs are held to it bit for bit.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/front_end/front_end.h"
#include "receiver/front_end/input_correction.h"
#include "receiver/sideband.h"

namespace vorlix::test {

// `frontEnd` null: the chain alone. Returns the front-end stage's notices.
inline std::vector<std::string> ReferenceBlock(FrontEnd* frontEnd, ReceiverState& state, DspHost& host,
                                               Sideband sideband) {
    const InputCorrection* correction = frontEnd != nullptr ? frontEnd->Prepare(state) : nullptr;
    const std::vector<std::string> notices =
        frontEnd != nullptr ? frontEnd->Notices() : std::vector<std::string>{};
    if (correction == nullptr) {
        if (sideband == Sideband::kUpper) MirrorBand(std::span(state.inSamples).first<kBlockSamples>());
        DSP(state, host);
    } else if (sideband == Sideband::kLower) {
        DSP(state, host, *correction);
    } else {
        // The corrected band mirrored: its imaginary part, a Q + b I,
        // negated, which negates every rounded step exactly.
        InputCorrection mirrored = *correction;
        mirrored.a = {-correction->a.start, -correction->a.step};
        mirrored.b = {-correction->b.start, -correction->b.step};
        DSP(state, host, mirrored);
    }
    return notices;
}

}  // namespace vorlix::test
