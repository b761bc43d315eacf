#include "radio/hamlib_port.h"

#include <hamlib/rig.h>

#include <csignal>
#include <mutex>

namespace vorlix::radio {
namespace {

// A real-time signal nothing else in the program uses; its handler does
// nothing, and without SA_RESTART the call it lands in fails with EINTR,
// which hamlib takes for an I/O error and returns.
int InterruptSignal() { return SIGRTMIN + 5; }

void Ignore(int) {}

std::string Reason(int code) {
    std::string text = rigerror2(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Codes that say the radio answered, though not with a frequency.
bool Answered(int code) {
    switch (-code) {
        case RIG_EINVAL:
        case RIG_ENAVAIL:
        case RIG_ENIMPL:
        case RIG_EPROTO:
        case RIG_ERJCTED:
        case RIG_ETRUNC:
        case RIG_EVFO:
        case RIG_EDOM: return true;
        default: return false;
    }
}

}  // namespace

HamlibPort::HamlibPort(s_rig* rig) : rig_(rig) {}

HamlibPort::~HamlibPort() {
    Close();
    rig_cleanup(rig_);
}

void HamlibPort::Close() {
    if (open_) rig_close(rig_);
    open_ = false;
}

RigReading HamlibPort::Read() {
    if (!open_) {
        const int status = rig_open(rig_);
        if (status != RIG_OK) return {RigReading::Outcome::kNoAnswer, 0, Reason(status), {}};
        open_ = true;
    }
    freq_t hz = 0;
    const int status = rig_get_freq(rig_, RIG_VFO_CURR, &hz);
    if (status == RIG_OK) {
        RigReading r{RigReading::Outcome::kFrequency, hz, {}, {}};
        rmode_t mode = RIG_MODE_NONE;
        pbwidth_t width = 0;
        if (askMode_ && rig_get_mode(rig_, RIG_VFO_CURR, &mode, &width) == RIG_OK && mode != RIG_MODE_NONE) {
            r.mode = rig_strrmode(mode);
        }
        askMode_ = !r.mode.empty();
        return r;
    }
    askMode_ = true;
    // One that timed out stays open: hamlib skips a late answer before
    // the next question.
    if (status != -RIG_ETIMEOUT) Close();
    if (Answered(status)) return {RigReading::Outcome::kWrong, 0, "with an error (" + Reason(status) + ")", {}};
    return {RigReading::Outcome::kNoAnswer, 0, Reason(status), {}};
}

void HamlibPort::PrepareInterrupts() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &Ignore;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(InterruptSignal(), &action, nullptr);
    });
}

void HamlibPort::Interrupt(pthread_t thread) { pthread_kill(thread, InterruptSignal()); }

}  // namespace vorlix::radio
