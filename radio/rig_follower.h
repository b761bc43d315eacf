// The radio's frequency, read through hamlib a few times a second on a
// thread of its own, so that a slow or silent radio holds up nothing else.
// Model 2 talks to a running rigctld, which reaches any radio hamlib
// drives with the user's own settings.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlix {

// A radio that cannot be followed at all: hamlib knows no such model, or
// refuses the port.
class RigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RigSettings {
    int model = 0;       // hamlib's number for the radio; 2 is a rigctld
    std::string port{};  // hamlib's rig_pathname: a device, or host:port for a rigctld;
                         // empty: the model's own default
    std::chrono::milliseconds period{250};    // between two readings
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
    // Called on the follower's own thread, with its lock held so that no
    // report comes once the follower is gone: it must hand the report on
    // (to a window's thread, say) and return at once.
    using Report = std::function<void(const RigReport&)>;

    // Starts reading. Reports the frequency at the first answer and at
    // every change; says once when the radio stops answering (two readings
    // in a row, or at first) and again when it answers. Throws RigError.
    // Sets the process's LC_NUMERIC to "C", which hamlib needs: best done
    // by the program before it starts any thread.
    RigFollower(const RigSettings& settings, Report report);
    // Stops reading. Waits for a call in progress to give up, but not for
    // much longer than two timeouts: a call that hangs beyond (a
    // connection to a host that went away can take minutes) finishes on
    // its own, and its thread then cleans up after itself.
    ~RigFollower();
    RigFollower(const RigFollower&) = delete;
    RigFollower& operator=(const RigFollower&) = delete;

    // The radio as the user named it: "Hamlib NET rigctl at localhost:4532".
    const std::string& Description() const { return description_; }

private:
    struct State;
    static void Run(std::shared_ptr<State> state);

    std::string description_;
    std::shared_ptr<State> state_;  // shared with the thread
    std::thread thread_;
};

}  // namespace vorlix
