// A correction of the input made on its way into the chain's work arrays:
// a DC offset taken off each channel and the I/Q balance put right, both
// changing smoothly over the block. The chain's own conversion of a sample
// is s / 32768 into single precision; this one forms
//     re1[i] = (I - dcI(i)) / 32768
//     im1[i] = (a(i) (Q - dcQ(i)) + b(i) (I - dcI(i))) / 32768
// in single precision, each operation rounded in this order and none
// fused, so that every form of the loop gives the same bits. Its roundings
// lie some 140 dB below full scale, far below the 16-bit input's own; and
// with no offset and a = 1, b = 0 it gives the chain's own bits.
#pragma once

#include <array>

#include "receiver/dsp_loops.h"
#include "receiver/receiver_state.h"

namespace vorlix {

// A value that moves linearly over a block: start + (i + 1) * step at
// frame i (0..2047), so that it reaches start + 2048 step at the last frame
// and the next block's ramp goes on from there. Worked out in double by
// the stage, used in single precision by the conversion.
struct Ramp {
    double start = 0;
    double step = 0;
    bool operator==(const Ramp&) const = default;
};

// A ramp from `from` at the start of a block to `to` at its end.
inline Ramp RampBetween(double from, double to) { return {from, (to - from) / kBlockFrames}; }

struct InputCorrection {
    std::array<Ramp, 2> offset{};  // subtracted from I and Q, sample units
    Ramp a{1, 0};                  // Q becomes a Q + b I
    Ramp b{0, 0};
    bool operator==(const InputCorrection&) const = default;
};

// inSamples to re1/im1[0..2047] as above; every form gives the same bits.
void ConvertCorrectedWith(DspLoops loops, ReceiverState& st, const InputCorrection& correction);

#if VORLIX_FOURIER_X86
void ConvertCorrectedAvx512(ReceiverState& st, const InputCorrection& correction);
#endif

}  // namespace vorlix
