/*
 * Runs once per input block ahead of the DSP: measures the block, feeds the DC follower and the
 * I/Q error estimator, builds the block's correction ramps, runs the input checks and turns their
 * findings into notices, each told once until Stopped. Process calls Prepare, hands the
 * correction, if any, to the DSP, and returns the notices; BalanceSummary describes the current
 * estimate on request.
 */
#include "receiver/front_end/front_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace vorlix {
namespace {

// Text longer than the buffer is cut off by snprintf, not reported.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// An offset as the DC notice gives it: one below what is told is only that.
std::string Percent(double fraction) {
    // The sign is dropped; a fraction of 0.0123 gives 1.23, printed by %.2g as "1.2 %".
    const double percent = std::abs(fraction) * 100;
    return percent < InputChecks::kDcFraction * 100 ? std::string("less than 0.1 %")
                                                    : Format("%.2g %%", percent);
}

// "1.0 dB and 3.0 degrees"
std::string ErrorText(const IqError& e) {
    // Absolute values only: a gain error of -1.04 dB reads "1.0 dB".
    return Format("%.1f dB and %.1f degrees", std::abs(e.gainDb), std::abs(e.phaseDeg));
}

}  // namespace

// Fixed mode computes its correction once here; nothing later changes balance_ in that mode.
FrontEnd::FrontEnd(const FrontEndOptions& options) : options_(options) {
    if (options_.iqBalance == IqBalanceMode::kFixed) balance_ = CorrectionFor(options_.fixedError);
}

// The returned notices belong to this object and are cleared by the next Prepare.
const std::vector<std::string>& FrontEnd::Process(ReceiverState& st, DspHost& host) {
    const InputCorrection* correction = Prepare(st);
    if (correction != nullptr) {
        DSP(st, host, *correction);
    } else {
        DSP(st, host);
    }
    return notices_;
}

// Only the first kBlockSamples samples of the input are measured.
const InputCorrection* FrontEnd::Prepare(const ReceiverState& st) {
    notices_.clear();
    const auto samples = std::span(st.inSamples).first<kBlockSamples>();
    const BlockMeasure block = MeasureBlock(samples);
    // The block count, never reset, decides which blocks are measured: a
    // recording replayed measures the same ones.
    const MirrorPairs pairs = blocks_++ % kPairsEveryBlocks == 0 ? MeasureMirrorPairs(samples) : MirrorPairs{};
    // The estimate is always kept, for the checks and the tooltip; it
    // corrects only when asked to. It reads the uneven pairs alone: a real
    // signal or an AM station at 0 Hz would pull it to an error that is
    // not there.
    if (pairs.measured) estimator_.Add(pairs.uneven.AsMoments());

    // Cleared every block, so a mode that is off contributes nothing stale.
    correction_ = {};
    // The DC follower sees blocks only while blocking is on, so it starts from the first block
    // after that.
    if (options_.dcBlock) correction_.offset = dc_.Add(block.moments);
    if (options_.iqBalance == IqBalanceMode::kFollow) {
        // Until the band carries something the correction stays where it is;
        // from there it moves smoothly over each block to the new estimate.
        const IqCorrection next = estimator_.Correction().value_or(balance_);
        // Ramps from the correction applied last block to the new one, then keeps the new one as
        // the start of the next ramp.
        correction_.a = RampBetween(balance_.a, next.a);
        correction_.b = RampBetween(balance_.b, next.b);
        balance_ = next;
    } else if (options_.iqBalance == IqBalanceMode::kFixed) {
        // The same correction serves every block, as balance_ stays fixed in this mode.
        correction_.a = {balance_.a, 0};
        correction_.b = {balance_.b, 0};
    }

    // The checks judge the input as the balance correction leaves it; off mode passes a default
    // correction.
    const IqCorrection applied = options_.iqBalance == IqBalanceMode::kOff ? IqCorrection{} : balance_;
    const InputFindings found = checks_.Add(block, pairs, applied);
    // The balance checks run only when following, the one mode whose estimate can be restarted.
    if (options_.iqBalance == IqBalanceMode::kFollow && balanceChecks_.Add(block, pairs, applied).unbalanced) {
        // The last second, steadily, does not fit what the estimate says:
        // the error itself has changed. Start afresh from that second rather
        // than wait for the forgetting; the next block takes it up.
        estimator_.Restart(balanceChecks_.LastSecond());
        // Counts restarts only; nothing shown here reads it.
        ++restarts_;
    }
    Tell(found);
    // The DSP gets a correction only when some correction is on.
    const bool corrected = options_.dcBlock || options_.iqBalance != IqBalanceMode::kOff;
    return corrected ? &correction_ : nullptr;
}

// After a stop the checks start over and every notice may be told again.
void FrontEnd::Stopped() {
    checks_.Restart();
    told_.reset();
}

// Marks the condition as told, so each notice appears once until Stopped.
bool FrontEnd::FirstTime(Condition condition) {
    if (told_[condition]) return false;
    told_[condition] = true;
    return true;
}

void FrontEnd::Tell(const InputFindings& found) {
    if (!found.Any()) return;
    // Every notice that asks to change the input names the same place to do it.
    constexpr const char* kWhereInputs = "pavucontrol or the desktop's sound settings";
    if (found.silent && FirstTime(kSilent)) {
        notices_.push_back(
            std::string("The input is silent. Check that the front end is connected and on, that "
                        "the input it is plugged into is the one recorded from (") +
            kWhereInputs + "), and that the input is not muted.");
    }
    if (found.silentChannel && FirstTime(kSilentChannel)) {
        notices_.push_back(std::string(*found.silentChannel == 0 ? "The left input channel (I)"
                                                                 : "The right input channel (Q)") +
                           " is silent while the other carries the band: a loose or mono cable, or an "
                           "input that is not the stereo line input the front end needs. Check the cable "
                           "and the input chosen in " +
                           kWhereInputs + ".");
    }
    if (found.mono && FirstTime(kMono)) {
        notices_.push_back(std::string("Both input channels carry the same signal: the input is mono, as a "
                                       "microphone socket or a mono cable makes it, so the display is "
                                       "symmetric and every station is heard twice, mirrored about 0 Hz. Plug "
                                       "the front end into a stereo line input with a stereo cable, and choose "
                                       "that input in ") +
                           kWhereInputs + ".");
    }
    if (found.clipping && FirstTime(kClipping)) {
        notices_.push_back(std::string("The input clips: samples reach full scale, which spreads false signals "
                                       "across the band. Turn the input's recording level down (") +
                           kWhereInputs + "), or the front end's output.");
    }
    if (found.amAtZero && FirstTime(kAmAtZero)) {
        notices_.push_back("An AM station sits at 0 Hz: its carrier, " + Percent(*found.amAtZero) +
                           " of full scale, draws a spike in the middle of the display, and its sidebands lie "
                           "mirrored on both sides of it. It is a station, not a fault of the input, and "
                           "--iq-balance has nothing to correct in it; tune the radio a few kHz away to hear "
                           "it on a sideband. The option --dc-block takes its carrier away.");
    }
    if (found.realSignal && FirstTime(kRealSignal)) {
        // Channel 0 is I, 1 is Q, any other value both at once.
        const int channel = *found.realSignal;
        notices_.push_back(
            std::string(channel == 0 ? "The left input channel (I) carries a signal that the right (Q) does not"
                        : channel == 1
                            ? "The right input channel (Q) carries a signal that the left (I) does not"
                            : "Both input channels carry the same signal beside the band") +
            ": a real signal, the same on both sides of 0 Hz, as hum, a tone or noise picked up by "
            "the cable or the sound card makes it. It is heard at its mirror frequency too; it is "
            "not an I/Q error, and --iq-balance does not take it away. Check the cable, its "
            "screen and the front end's power supply.");
    }
    // What a correction takes away is not worth telling, nor an offset
    // that is an AM station's carrier, told above.
    if (found.dcOffset && !found.amAtZero && !options_.dcBlock && FirstTime(kDcOffset)) {
        const auto& dc = *found.dcOffset;
        notices_.push_back("The input has a DC offset of " + Percent(dc[0]) +
                           " of full scale on the left (I) and " + Percent(dc[1]) +
                           " on the right (Q): it draws a spike in the middle of the display and is heard "
                           "as a steady tone whenever the band heard takes in 0 Hz. The "
                           "option --dc-block removes it.");
    }
    // When following, the error is being corrected, so it is not told.
    if (found.iqError() && options_.iqBalance != IqBalanceMode::kFollow && FirstTime(kIqError)) {
        const InputFindings::Balance& b = *found.unbalanced;
        const std::string effect =
            ErrorText(b.error) + Format(": the mirror image of a strong station, on the other side of 0 "
                                        "Hz, is only %.0f dB below it.",
                                        b.imageRejectionDb);
        if (options_.iqBalance == IqBalanceMode::kFixed) {
            // A fresh options object with only the balance settings copied, so the command-line
            // text shows just the fixed correction.
            FrontEndOptions fixed;
            fixed.iqBalance = options_.iqBalance;
            fixed.fixedError = options_.fixedError;
            notices_.push_back("After the fixed correction of " + FrontEndCommandLine(fixed) +
                               ", I and Q still differ by about " + effect +
                               " The option --iq-balance alone corrects the error as it finds it.");
        } else {
            notices_.push_back("I and Q of the input differ by about " + effect +
                               " The option --iq-balance corrects it.");
        }
    }
}

std::string FrontEnd::BalanceSummary() const {
    const std::optional<IqError> error = estimator_.Estimate();
    // No estimate yet gives an empty summary.
    if (!error) return {};
    const auto images = [](double rejectionDb) {
        return rejectionDb >= 60 ? std::string("images over 60 dB down")
                                 : Format("images %.0f dB down", rejectionDb);
    };
    std::string text =
        Format("I/Q error %.2f dB, %.1f\u00b0: ", std::abs(error->gainDb) < 0.005 ? 0 : error->gainDb,
               std::abs(error->phaseDeg) < 0.05 ? 0 : error->phaseDeg) +
        images(ImageRejectionDb(*error));
    if (options_.iqBalance == IqBalanceMode::kFollow) return text + ", corrected";
    if (options_.iqBalance == IqBalanceMode::kFixed) {
        // What the fixed correction leaves of the error estimated.
        const IqDistortion d(*error);
        // Models the input the estimated distortion would make, then measures the error left after
        // the fixed correction is applied to it.
        const Covariance input{0, 0, 1, d.gain * d.gain, d.gain * d.sinPhi};
        const std::optional<IqError> residual = ErrorOf(Corrected(input, balance_));
        if (residual) text += "; " + images(ImageRejectionDb(*residual)) + " after the fixed correction";
    }
    return text;
}

}  // namespace vorlix
