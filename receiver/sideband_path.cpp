#include "receiver/sideband_path.h"

#include <span>

#include "receiver/dsp.h"
#include "receiver/front_end/input_correction.h"

namespace vorlix {
namespace {

// The correction followed by the mirror, in one: negating the imaginary
// part's terms negates each rounded result exactly, so the chain gets the
// corrected band mirrored, bit for bit.
InputCorrection MirroredCorrection(const InputCorrection& correction) {
    InputCorrection mirrored = correction;
    mirrored.a = {-correction.a.start, -correction.a.step};
    mirrored.b = {-correction.b.start, -correction.b.step};
    return mirrored;
}

}  // namespace

SidebandPath::SidebandPath(Sideband sideband) : sideband_(sideband) {}

SidebandPath::SidebandPath(Sideband sideband, const FrontEndOptions& options)
    : sideband_(sideband), frontEnd_(std::in_place, options) {}

const std::vector<std::string>& SidebandPath::Process(ReceiverState& st, DspHost& host) {
    // The checks and the corrections see the band as on the air, so that a
    // fixed correction means the same on either sideband and the estimates
    // go on across a change of it; the mirror comes after them.
    const InputCorrection* correction = frontEnd_ ? frontEnd_->Prepare(st) : nullptr;
    const std::vector<std::string>& notices = frontEnd_ ? frontEnd_->Notices() : none_;
    if (correction != nullptr) {
        DSP(st, host, Mirrored() ? MirroredCorrection(*correction) : *correction);
        return notices;
    }
    if (Mirrored()) MirrorBand(std::span(st.inSamples).first<kBlockSamples>());
    DSP(st, host);
    return notices;
}

void SidebandPath::Stopped() {
    if (frontEnd_) frontEnd_->Stopped();
}

std::string SidebandPath::BalanceSummary() const { return frontEnd_ ? frontEnd_->BalanceSummary() : std::string(); }

}  // namespace vorlix
