#include "radio/rig_follower.h"

#include <hamlib/rig.h>

#include <clocale>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace vorlix {
namespace {

// hamlib writes its tracing to stderr unless told not to; the program
// says itself what a user needs to know.
void QuietHamlib() {
    static std::once_flag once;
    std::call_once(once, [] { rig_set_debug(RIG_DEBUG_NONE); });
}

// hamlib's message for an error code, without its line end.
std::string Reason(int code) {
    std::string text = rigerror2(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void SetConf(RIG* rig, const char* name, const std::string& value, const std::string& what) {
    const int status = rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str());
    if (status != RIG_OK) throw RigError(what + " is refused: " + Reason(status));
}

}  // namespace

// Everything the thread touches, so that it can outlive the follower.
struct RigFollower::State {
    RIG* rig = nullptr;
    bool open = false;  // the thread's alone
    RigSettings settings;
    Report report;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;

    ~State() {
        if (open) rig_close(rig);
        rig_cleanup(rig);
    }

    // One reading; opens the radio first if need be.
    std::optional<double> Read(std::string& reason) {
        // A connection that broke (a rigctld restarted) is opened again at
        // once. One that timed out stays: hamlib skips a late answer
        // before the next question, and opening anew each time would pile
        // connections on a server that answers none.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!open) {
                const int status = rig_open(rig);
                if (status != RIG_OK) {
                    reason = Reason(status);
                    return std::nullopt;
                }
                open = true;
            }
            freq_t hz = 0;
            const int status = rig_get_freq(rig, RIG_VFO_CURR, &hz);
            if (status == RIG_OK) return hz;
            reason = Reason(status);
            if (status == -RIG_ETIMEOUT) return std::nullopt;
            rig_close(rig);
            open = false;
        }
        return std::nullopt;
    }

    // Hands a report on unless the follower is going.
    void Tell(const RigReport& r) {
        const std::lock_guard lock(mutex);
        if (!stopping) report(r);
    }
};

std::optional<std::string> RigModelName(int model) {
    // hamlib takes no model below 1 without harm.
    if (model < 1) return std::nullopt;
    QuietHamlib();
    if (rig_check_backend(model) != RIG_OK) return std::nullopt;
    const rig_caps* caps = rig_get_caps(model);
    if (caps == nullptr) return std::nullopt;
    return std::string(caps->mfg_name) + " " + caps->model_name;
}

RigFollower::RigFollower(const RigSettings& settings, Report report) {
    // hamlib switches LC_NUMERIC to "C" while it opens a radio and back by
    // the name it had, which that very switch frees unless it is "C".
    if (const char* numeric = std::setlocale(LC_NUMERIC, nullptr); numeric == nullptr || std::strcmp(numeric, "C") != 0) {
        std::setlocale(LC_NUMERIC, "C");
    }
    const std::optional<std::string> name = RigModelName(settings.model);
    if (!name) {
        throw RigError("hamlib knows no radio model " + std::to_string(settings.model) +
                       " (rigctl --list lists them)");
    }
    RIG* rig = rig_init(settings.model);
    if (rig == nullptr) throw RigError("hamlib cannot drive radio model " + std::to_string(settings.model));
    state_ = std::make_shared<State>();
    state_->rig = rig;
    state_->settings = settings;
    state_->report = std::move(report);
    if (!settings.port.empty()) SetConf(rig, "rig_pathname", settings.port, "the port " + settings.port);
    SetConf(rig, "timeout", std::to_string(settings.timeout.count()), "a timeout");
    SetConf(rig, "retry", "0", "no retry");
    // Every reading asks the radio; hamlib's cache would hold a dial change
    // back by half a second.
    rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
    description_ = *name + " at " + (settings.port.empty() ? rig->state.rigport.pathname : settings.port);
    thread_ = std::thread(&RigFollower::Run, state_);
}

RigFollower::~RigFollower() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    const bool finished = state_->wake.wait_for(lock, 2 * state_->settings.timeout + std::chrono::seconds(1),
                                                [this] { return state_->finished; });
    lock.unlock();
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void RigFollower::Run(std::shared_ptr<State> state) {
    // One answer missed (a busy radio, a stalled machine) is not yet a
    // radio that stopped answering; two in a row are.
    constexpr int kMissedForSilence = 2;
    std::optional<double> last;
    bool silent = false;
    int missed = 0;
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        lock.unlock();
        std::string reason;
        const std::optional<double> hz = state->Read(reason);
        missed = hz ? 0 : missed + 1;
        if (hz && (silent || hz != last)) {
            state->Tell({RigReport::Kind::kFrequency, *hz, silent, {}});
            last = hz;
            silent = false;
        } else if (missed == kMissedForSilence && !silent) {
            state->Tell({RigReport::Kind::kSilent, 0, false, reason});
            silent = true;
        }
        lock.lock();
        state->wake.wait_for(lock, state->settings.period, [&] { return state->stopping; });
    }
    state->finished = true;
    state->wake.notify_all();
}

}  // namespace vorlix
