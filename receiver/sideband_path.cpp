#include "receiver/sideband_path.h"

#include <span>

#include "receiver/listening/clean_filter.h"
#include "receiver/dsp.h"
#include "receiver/dsp_loops.h"
#include "receiver/front_end/input_correction.h"
#include "receiver/listening/signal_level.h"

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

SidebandPath::SidebandPath(Sideband sideband) : sideband_(sideband), levelDbfs_(kSilentDbfs) {}

SidebandPath::SidebandPath(Sideband sideband, const FrontEndOptions& options)
    : SidebandPath(sideband, options, ListeningOptions{}) {}

SidebandPath::SidebandPath(Sideband sideband, const FrontEndOptions& options, const ListeningOptions& listening)
    : sideband_(sideband), frontEnd_(std::in_place, options), listening_(listening), levelDbfs_(kSilentDbfs) {
    if (listening.filter == FilterKind::kClean) clean_ = std::make_unique<CleanFilter>();
    if (listening.agc) agc_.emplace(*listening.agc);
}

SidebandPath::SidebandPath(SidebandPath&&) noexcept = default;
SidebandPath& SidebandPath::operator=(SidebandPath&&) noexcept = default;
SidebandPath::~SidebandPath() = default;

const std::vector<std::string>& SidebandPath::Process(ReceiverState& st, DspHost& host) {
    // The checks and the corrections see the band as on the air, so that a
    // fixed correction means the same on either sideband and the estimates
    // go on across a change of it; the mirror comes after them.
    const InputCorrection* correction = frontEnd_ ? frontEnd_->Prepare(st) : nullptr;
    const std::vector<std::string>& notices = frontEnd_ ? frontEnd_->Notices() : none_;
    std::optional<InputCorrection> mirrored;
    if (correction != nullptr && Mirrored()) {
        mirrored = MirroredCorrection(*correction);
        correction = &*mirrored;
    } else if (correction == nullptr && Mirrored()) {
        MirrorBand(std::span(st.inSamples).first<kBlockSamples>());
    }
    // An unset gain compares as 0, so the first block makes it 1.
    if (st.gain.value_or(0.0) < 1.0) st.gain = 1.0;
    if (clean_) {
        clean_->Filter(st, host, correction);
    } else {
        DspFilter(st, host, correction);
    }
    const auto re = std::span(st.re1).first<kBlockFrames>();
    const auto im = std::span(st.im1).first<kBlockFrames>();
    if (measureLevel_) levelDbfs_ = PassbandDbfs(re, im);
    double gain = *st.gain;
    if (agc_) {
        agc_->Process(re, im, gain);
        gain = 1.0;
    }
    WriteOutputWith(FastestLoops(), st, gain);
    return notices;
}

void SidebandPath::Stopped() {
    if (frontEnd_) frontEnd_->Stopped();
}

std::string SidebandPath::BalanceSummary() const {
    return frontEnd_ ? frontEnd_->BalanceSummary() : std::string();
}

}  // namespace vorlix
