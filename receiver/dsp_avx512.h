// The chain's own loops for processors with 512-bit vectors, with the same
// roundings as the plain ones in dsp.cpp. Only where the transform's
// 512-bit path is available.
#pragma once

#include "receiver/fourier_paths.h"
#include "receiver/receiver_state.h"

namespace vorlix {

#if VORLIX_FOURIER_X86
// inSamples to re1/im1[0..2047], each sample / 32768.
void ConvertInputAvx512(ReceiverState& st);
// y = clamp(float(float(re1 + im1) * gain), -1, 1) to re1[0..2047], and
// floor(10000 y) to both channels of outSamples.
void WriteOutputAvx512(ReceiverState& st, double gain);
#endif

}  // namespace vorlix
