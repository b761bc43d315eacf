// The receiver's front-end stage: every captured block passes it on its
// way into the demodulation chain. It checks the input and says what is
// wrong with it, and, when asked, takes off the DC offset and corrects the
// I/Q balance as the block is converted for the chain.
//
// It keeps its state from the first block on, through Off and On, and
// depends on nothing but the blocks it is given: the same blocks with the
// same options give the same audio, bit for bit. So a recording of what
// came in, run through vorlix-demod with the same options, gives what was
// heard. Without options the chain runs exactly as without this stage.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "receiver/front_end/dc_blocker.h"
#include "receiver/dsp.h"
#include "receiver/front_end/front_end_options.h"
#include "receiver/front_end/input_checks.h"
#include "receiver/front_end/input_correction.h"
#include "receiver/front_end/iq_balance.h"
#include "receiver/front_end/mirror_pairs.h"
#include "receiver/sideband.h"

namespace vorlix {

class FrontEnd {
public:
    explicit FrontEnd(const FrontEndOptions& options = {});

    // One block, as captured (after any exchange of the channels), from
    // state.inSamples through the checks, the corrections and DSP into
    // state.outSamples, the chain hearing the lower sideband of the band as
    // captured; SidebandPath takes either sideband. Returns what the user
    // should now be told, each condition once until Stopped; usually
    // nothing.
    const std::vector<std::string>& Process(ReceiverState& state, DspHost& host);
    // The first half of Process: checks the block and works out its
    // correction, which DSP then applies; null for none, when the chain's
    // own conversion is the one. The notices are those Process returns.
    const InputCorrection* Prepare(const ReceiverState& state);
    // What the last Prepare found to tell.
    const std::vector<std::string>& Notices() const { return notices_; }
    // The user pressed Off: the checks start afresh at the next block, and
    // say again what they find. The corrections go on as they were, and so
    // does what decides when the balance estimate starts afresh: the output
    // depends on the blocks alone, never on when Off was pressed.
    void Stopped();

    // The input's I/Q error as far as it is known, and what it leaves of
    // the images, for the display's tooltip; empty while there is none.
    std::string BalanceSummary() const;
    const FrontEndOptions& options() const { return options_; }
    // How often the balance estimate started afresh because the error
    // had changed.
    int BalanceRestarts() const { return restarts_; }

private:
    enum Condition {
        kSilent,
        kSilentChannel,
        kMono,
        kClipping,
        kDcOffset,
        kIqError,
        kRealSignal,
        kAmAtZero,
        kConditions
    };
    void Tell(const InputFindings& found);
    // Whether a condition found is still to be told; from now on it is.
    // A condition is found again in every block, and its words are made
    // only once.
    bool FirstTime(Condition condition);

    FrontEndOptions options_;
    InputChecks checks_;
    // The same checks, never restarted by Off, for --iq-balance's restart
    // of the estimate: a recording replayed offline knows no Off.
    InputChecks balanceChecks_;
    DcBlocker dc_;
    IqBalanceEstimator estimator_;
    IqCorrection balance_;  // applied at the end of the last block
    InputCorrection correction_;
    std::bitset<kConditions> told_;
    std::vector<std::string> notices_;
    int restarts_ = 0;
    int64_t blocks_ = 0;
};

}  // namespace vorlix
