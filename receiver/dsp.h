// The demodulation chain: one captured block of complex baseband in, one
// block of lower-sideband audio out.
#pragma once

#include <cstdint>
#include <span>

#include "receiver/message_box.h"
#include "receiver/receiver_state.h"

namespace vorlix {

// Tuning slider: positions 0..1700, each step moves the carrier by two bins.
inline constexpr int kTuningMax = 1700;
inline constexpr double kBinHz = 48000.0 / kTransformSize;  // 11.71875 Hz
inline constexpr int kSliceBins = 207;                      // 2414.0625 Hz of audio

// First index of the half-swapped spectrum that the slice copies, for
// tuning position v (0..1700): 3740 at v = 0 down to 340 at v = 1700.
constexpr int SliceStart(int v) { return 340 + 2 * (kTuningMax - v); }
// Suppressed carrier, in Hz of the input spectrum, at tuning position v.
constexpr double CarrierHz(int v) { return (2 * v - 1692) * kBinHz; }

// What the chain asks of the window it runs in.
class DspHost : public MessageBox {
public:
    // Position of the tuning slider, 0..1700; read once per block.
    virtual int16_t TuningPosition() = 0;
    // The half-swapped spectrum of the block, index j holding input
    // frequency (2048 - j) * 11.71875 Hz, ready for the spectrum display.
    // Nothing in the audio depends on what is done here.
    virtual void SpectrumReady(std::span<const float, kTransformSize> re1) = 0;
};

// Demodulates state.inSamples[0..4095] into state.outSamples[0..4095],
// both channels equal, within -10000..10000. Carries entries 2048..4095 of
// re1/im1 over to the next block. Allocates nothing.
void DSP(ReceiverState& state, DspHost& host);

struct InputCorrection;
// The same, with the input corrected on its way into the work arrays (DC
// offset, I/Q balance); everything after the conversion is as above.
void DSP(ReceiverState& state, DspHost& host, const InputCorrection& correction);

// DSP without its output step, for a stage (the AGC, the signal level)
// that works on the block's complex audio before it is heard: sets the
// gain to 1 where it is below, as DSP does, and leaves the audio, whose
// real plus imaginary part is what would be heard, in re1/im1[0..2047].
// WriteOutputWith (dsp_loops.h) with the gain then gives DSP's output.
void DspFilter(ReceiverState& state, DspHost& host, const InputCorrection* correction);

}  // namespace vorlix
