// The chain's own loops over a block, in interchangeable forms that give
// the same bits and differ only in the instructions they use. DSP picks the
// fastest the processor has; tests compare each with the plain one.
#pragma once

#include "receiver/fourier/fourier_paths.h"
#include "receiver/receiver_state.h"

namespace vorlix {

enum class DspLoops { kPlain, kSse2, kAvx512 };

inline constexpr DspLoops kAllDspLoops[] = {DspLoops::kPlain, DspLoops::kSse2, DspLoops::kAvx512};

// True when the form is built in and this processor can run it.
bool LoopsAvailable(DspLoops loops);
// The fastest available form; decided once.
DspLoops FastestLoops();

// inSamples to re1/im1[0..2047], each sample / 32768.
void ConvertInputWith(DspLoops loops, ReceiverState& st);
// y = clamp(float(float(re1 + im1) * gain), -1, 1) to re1[0..2047], and
// floor(10000 y) to both channels of outSamples[0..4095].
void WriteOutputWith(DspLoops loops, ReceiverState& st, double gain);

#if VORLIX_FOURIER_X86
void ConvertInputAvx512(ReceiverState& st);
void WriteOutputAvx512(ReceiverState& st, double gain);
#endif

}  // namespace vorlix
