#include "radio/rig_follower.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <hamlib/rig.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <utility>

#include "radio/hamlib_port.h"
#include "radio/rigctld_port.h"

namespace vorlix::radio {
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

// A number as the program reads numbers back, whatever the locale.
std::string Number(double v) {
    char text[64];
    const auto [end, ec] = std::fabs(v) < 1e15
                               ? std::to_chars(text, text + sizeof text, v, std::chars_format::fixed)
                               : std::to_chars(text, text + sizeof text, v);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

bool Tunable(double hz) { return hz > 0 && hz <= kHighestRadioHz; }

// The pause after the `failures`th failed reading in a row: the usual one
// after a single failure, then seconds growing to kLongestPause, so that a
// radio that keeps failing costs a connection every few seconds at most.
std::chrono::milliseconds PauseAfter(int failures, std::chrono::milliseconds period) {
    if (failures <= 1) return period;
    const std::chrono::milliseconds grown = std::chrono::seconds(1) * (1 << std::min(failures - 2, 8));
    return std::min<std::chrono::milliseconds>(grown, RigFollower::kLongestPause);
}

}  // namespace

void CheckRigSettings(const RigSettings& settings) {
    if (!RigModelName(settings.model)) {
        throw RigError("hamlib knows no radio model " + std::to_string(settings.model) +
                       " (rigctl --list lists them)");
    }
    if (settings.model == kRigctldModel && !settings.port.empty() && !RigctldPort::Parse(settings.port)) {
        throw RigError("the port " + settings.port + " is no host:port of a rigctld, such as localhost:4532");
    }
}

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
    CheckRigSettings(settings);
    const std::string name = *RigModelName(settings.model);
    cancel_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0) throw RigError(std::string("no event for the radio's thread: ") + std::strerror(errno));
    try {
        if (settings.model == kRigctldModel) {
            const std::string where = settings.port.empty() ? "localhost:4532" : settings.port;
            port_ = std::make_unique<RigctldPort>(*RigctldPort::Parse(where), settings.timeout, cancel_);
            description_ = name + " at " + where;
        } else {
            // hamlib switches LC_NUMERIC to "C" while it opens a radio and
            // back by the name it had, which that very switch frees unless
            // it is "C".
            if (const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
                numeric == nullptr || std::strcmp(numeric, "C") != 0) {
                std::setlocale(LC_NUMERIC, "C");
            }
            RIG* rig = rig_init(settings.model);
            if (rig == nullptr)
                throw RigError("hamlib cannot drive radio model " + std::to_string(settings.model));
            auto port = std::make_unique<HamlibPort>(rig);
            if (!settings.port.empty())
                SetConf(rig, "rig_pathname", settings.port, "the port " + settings.port);
            SetConf(rig, "timeout", std::to_string(settings.timeout.count()), "a timeout");
            SetConf(rig, "retry", "0", "no retry");
            // Every reading asks the radio; hamlib's cache would hold a
            // dial change back by half a second.
            rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
            description_ =
                name + " at " + (settings.port.empty() ? rig->state.rigport.pathname : settings.port);
            HamlibPort::PrepareInterrupts();
            port_ = std::move(port);
            hamlib_ = true;
        }
        thread_ = std::thread(&RigFollower::Run, this);
    } catch (...) {
        close(cancel_);
        throw;
    }
}

RigFollower::~RigFollower() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(cancel_, &one, sizeof one);
    // hamlib's waits end only by a signal, and a backend may go on to the
    // next of a few questions, or land just before the wait it was meant
    // for: so it is sent, often, until the thread is out.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return finished_; })) {
        if (hamlib_) HamlibPort::Interrupt(thread_.native_handle());
    }
    lock.unlock();
    thread_.join();
    port_.reset();
    close(cancel_);
}

void RigFollower::Tell(const RigReport& r) {
    const std::lock_guard lock(mutex_);
    if (!stopping_) report_(r);
}

void RigFollower::Run() {
    // One answer missed (a busy radio, a stalled machine) is not yet a
    // radio that stopped answering; two in a row are.
    constexpr int kFailuresTold = 2;
    std::optional<double> last;
    std::string lastMode;
    // What was last told of the radio's state; kFrequency also before
    // anything was.
    RigReport::Kind told = RigReport::Kind::kFrequency;
    int failures = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        RigReading r = port_->Read();
        if (r.outcome == RigReading::Outcome::kFrequency && !Tunable(r.hz)) {
            r = {RigReading::Outcome::kWrong, 0, Number(r.hz) + " Hz, which no radio tunes", {}};
        }
        if (r.outcome == RigReading::Outcome::kFrequency) {
            failures = 0;
            const bool again = told != RigReport::Kind::kFrequency;
            if (again || r.hz != last || r.mode != lastMode) {
                Tell({RigReport::Kind::kFrequency, r.hz, again, {}, r.mode});
            }
            last = r.hz;
            lastMode = r.mode;
            told = RigReport::Kind::kFrequency;
        } else {
            ++failures;
            const RigReport::Kind kind =
                r.outcome == RigReading::Outcome::kWrong ? RigReport::Kind::kWrong : RigReport::Kind::kSilent;
            if ((failures >= kFailuresTold || !last) && told != kind) {
                Tell({kind, 0, false, r.reason, {}});
                told = kind;
            }
        }
        const std::chrono::milliseconds pause = PauseAfter(failures, settings_.period);
        lock.lock();
        wake_.wait_for(lock, pause, [this] { return stopping_; });
    }
    finished_ = true;
    wake_.notify_all();
}

}  // namespace vorlix::radio
