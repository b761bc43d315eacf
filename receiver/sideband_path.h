// The way a captured block takes to the chain for the sideband heard: the
// front-end stage's checks and corrections on the band as on the air, then
// the mirror when the upper sideband is heard, then DSP. It also maps the
// tuning slider both ways for that sideband, so that the window, the cycle
// and vorlix-demod each ask it rather than decide for themselves.
//
// The sideband may change between blocks. A change leaves everything else
// as it was: the front-end stage's estimates and what it has told go on,
// since they describe the band on the air, which a change of sideband does
// not touch (starting them afresh would throw away seconds of estimate and
// tell the same faults again); and the chain goes on from its last block as
// it does when the slider moves, since to the chain a change of sideband is
// only another band at another position.
//
// After the front end, the chain's filter or the clean one, as the
// listening options ask; then the signal level is taken where asked,
// from the filter's audio before any gain; then the AGC, where asked,
// with the gain slider's gain as the most it may give; then the output
// step. Filter, level and AGC go on through Off and On, as the chain's
// carry does, so that a recording of the blocks the window processed
// gives what it played.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "receiver/front_end/front_end.h"
#include "receiver/front_end/front_end_options.h"
#include "receiver/listening/listening_options.h"
#include "receiver/receiver_state.h"
#include "receiver/sideband.h"

namespace vorlix {

class CleanFilter;

class SidebandPath {
public:
    // The chain alone: no checks and no corrections.
    explicit SidebandPath(Sideband sideband = Sideband::kLower);
    // With the front-end stage, which checks every block and corrects as
    // `options` ask.
    SidebandPath(Sideband sideband, const FrontEndOptions& options);
    // With the front-end stage and what `listening` asks of the audio.
    SidebandPath(Sideband sideband, const FrontEndOptions& options, const ListeningOptions& listening);
    SidebandPath(SidebandPath&&) noexcept;
    SidebandPath& operator=(SidebandPath&&) noexcept;
    ~SidebandPath();

    Sideband sideband() const { return sideband_; }
    // From the next block on.
    void SetSideband(Sideband sideband) { sideband_ = sideband; }
    // Whether the chain runs on the mirrored band, whose spectrum is drawn
    // the other way round.
    bool Mirrored() const { return sideband_ == Sideband::kUpper; }

    // Slider position (0..1700) to the position the chain reads, and back:
    // the mapping is its own inverse.
    int ChainPosition(int v) const { return vorlix::ChainPosition(sideband_, v); }
    int SliderPosition(int chain) const { return vorlix::ChainPosition(sideband_, chain); }
    // Slider position to the carrier, Hz of the band as captured, and to the
    // band heard beside it.
    double CarrierHz(int v) const { return vorlix::CarrierHz(sideband_, v); }
    HeardBand BandHeard(int v) const { return vorlix::BandHeard(sideband_, v); }
    // The carrier back to the slider position nearest to it.
    int NearestPosition(double carrierHz) const { return vorlix::NearestPosition(sideband_, carrierHz); }
    // The slider position at which a signal at `hz` is heard as a tone of
    // `audioHz`; like NearestPosition, not limited to the slider's range.
    int PositionHearing(double hz, double audioHz) const {
        return NearestPosition(sideband_ == Sideband::kLower ? hz + audioHz : hz - audioHz);
    }

    // One block, as captured, from state.inSamples into state.outSamples;
    // the chain reads its position from `host`, which should give
    // ChainPosition of the slider. Returns what the front-end stage has to
    // tell the user, each condition once until Stopped; usually nothing.
    const std::vector<std::string>& Process(ReceiverState& state, DspHost& host);
    // The user pressed Off.
    void Stopped();

    // The front-end stage, null when there is none.
    const FrontEnd* frontEnd() const { return frontEnd_ ? &*frontEnd_ : nullptr; }
    // The input's I/Q error as far as it is known; empty without the stage.
    std::string BalanceSummary() const;

    const ListeningOptions& listening() const { return listening_; }
    // The power in the passband of the last block, dB of full scale
    // (signal_level.h); kSilentDbfs before the first, and while nobody
    // asked for it: the window shows no level, and measuring costs the
    // block path about a tenth of the chain.
    double LevelDbfs() const { return levelDbfs_; }
    void MeasureLevel(bool measure) { measureLevel_ = measure; }

private:
    Sideband sideband_;
    std::optional<FrontEnd> frontEnd_;
    ListeningOptions listening_{};
    // Large and moved with the path: kept apart.
    std::unique_ptr<CleanFilter> clean_;
    std::optional<Agc> agc_;
    double levelDbfs_;
    bool measureLevel_ = false;
    std::vector<std::string> none_;  // the notices of the chain alone
};

}  // namespace vorlix
