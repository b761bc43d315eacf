// The radio's frequency, read through hamlib a few times a second on a
// thread of its own, so that a slow or silent radio holds up nothing else.
// Model 2 talks to a running rigctld, which reaches any radio hamlib
// drives with the user's own settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

struct s_rig;

namespace vorlix {

// A radio that cannot be followed at all: hamlib knows no such model, or
// refuses the port.
class RigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RigSettings {
    int model = 0;     // hamlib's number for the radio; 2 is a rigctld
    std::string port{};  // hamlib's rig_pathname: a device, or host:port for a rigctld;
                       // empty: the model's own default
    std::chrono::milliseconds period{250};   // between two readings
    std::chrono::milliseconds timeout{1000};  // for one answer
};

// What the radio said since the last report.
struct RigReport {
    enum class Kind {
        kFrequency,  // it answered with a new frequency, or answers again
        kSilent,     // it stopped answering, or did not answer at first
    };
    Kind kind = Kind::kFrequency;
    double hz = 0;       // kFrequency: the radio's frequency
    bool again = false;  // kFrequency: the first answer after a kSilent
    std::string reason;  // kSilent: hamlib's word for what went wrong
};

// hamlib's name of a radio model, "Hamlib NET rigctl"; none when hamlib
// knows no such model.
std::optional<std::string> RigModelName(int model);

class RigFollower {
public:
    // Called on the follower's own thread, never with its lock held, so it
    // must hand the report on (to a window's thread, say) and return.
    using Report = std::function<void(const RigReport&)>;

    // Starts reading. Reports the frequency at the first answer and at
    // every change; says once when the radio stops answering (or does not
    // answer at first) and again when it answers. Throws RigError.
    RigFollower(const RigSettings& settings, Report report);
    // Stops reading; waits for a call in progress, at most one timeout.
    ~RigFollower();
    RigFollower(const RigFollower&) = delete;
    RigFollower& operator=(const RigFollower&) = delete;

    // The radio as the user named it: "Hamlib NET rigctl at localhost:4532".
    const std::string& Description() const { return description_; }

private:
    void Run();
    // One reading; opens the radio first if need be, and once more after
    // a broken connection. Closes it again when it fails.
    std::optional<double> Read(std::string& reason);

    s_rig* rig_ = nullptr;
    bool open_ = false;
    RigSettings settings_;
    Report report_;
    std::string description_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once all else is in place
};

}  // namespace vorlix
