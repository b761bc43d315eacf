#include "radio/rig_follower.h"

#include <hamlib/rig.h>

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

std::optional<std::string> RigModelName(int model) {
    // hamlib takes no model below 1 without harm.
    if (model < 1) return std::nullopt;
    QuietHamlib();
    if (rig_check_backend(model) != RIG_OK) return std::nullopt;
    const rig_caps* caps = rig_get_caps(model);
    if (caps == nullptr) return std::nullopt;
    return std::string(caps->mfg_name) + " " + caps->model_name;
}

RigFollower::RigFollower(const RigSettings& settings, Report report)
    : settings_(settings), report_(std::move(report)) {
    const std::optional<std::string> name = RigModelName(settings.model);
    if (!name) {
        throw RigError("hamlib knows no radio model " + std::to_string(settings.model) +
                       " (rigctl --list lists them)");
    }
    rig_ = rig_init(settings.model);
    if (rig_ == nullptr) throw RigError("hamlib cannot drive radio model " + std::to_string(settings.model));
    try {
        if (!settings.port.empty()) SetConf(rig_, "rig_pathname", settings.port, "the port " + settings.port);
        SetConf(rig_, "timeout", std::to_string(settings.timeout.count()), "a timeout");
        SetConf(rig_, "retry", "0", "no retry");
    } catch (...) {
        rig_cleanup(rig_);
        throw;
    }
    // Every reading asks the radio; hamlib's cache would hold a dial change
    // back by half a second.
    rig_set_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL, 0);
    description_ = *name + " at " + (settings.port.empty() ? rig_->state.rigport.pathname : settings.port);
    thread_ = std::thread(&RigFollower::Run, this);
}

RigFollower::~RigFollower() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (open_) rig_close(rig_);
    rig_cleanup(rig_);
}

std::optional<double> RigFollower::Read(std::string& reason) {
    // A connection that broke since the last reading (a rigctld restarted)
    // is opened again at once; a radio that cannot be opened waits for the
    // next reading.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!open_) {
            const int status = rig_open(rig_);
            if (status != RIG_OK) {
                reason = Reason(status);
                return std::nullopt;
            }
            open_ = true;
        }
        freq_t hz = 0;
        const int status = rig_get_freq(rig_, RIG_VFO_CURR, &hz);
        if (status == RIG_OK) return hz;
        reason = Reason(status);
        rig_close(rig_);
        open_ = false;
    }
    return std::nullopt;
}

void RigFollower::Run() {
    std::optional<double> last;
    bool silent = false;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        std::string reason;
        const std::optional<double> hz = Read(reason);
        if (hz && (silent || hz != last)) {
            report_({RigReport::Kind::kFrequency, *hz, silent, {}});
            last = hz;
            silent = false;
        } else if (!hz && !silent) {
            report_({RigReport::Kind::kSilent, 0, false, reason});
            silent = true;
        }
        lock.lock();
        wake_.wait_for(lock, settings_.period, [this] { return stopping_; });
    }
}

}  // namespace vorlix
