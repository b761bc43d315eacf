// The radio's frequency, read a few times a second on a thread of its own,
// so that a slow or silent radio holds up nothing else. Model 2 talks to a
// running rigctld, which reaches any radio hamlib drives with the user's
// own settings, over its text protocol with a bound on every answer; other
// models go through hamlib itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlix::radio {

// A radio that cannot be followed at all: hamlib knows no such model, the
// port names no rigctld, or hamlib refuses the port.
class RigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RigSettings {
    int model = 0;                            // hamlib's number for the radio; 2 is a rigctld
    std::string port{};                       // host:port for a rigctld, or hamlib's rig_pathname: a device;
                                              // empty: the model's own default
    std::chrono::milliseconds period{250};    // between two readings
    std::chrono::milliseconds timeout{1000};  // for one answer
};

// hamlib's model number for a rigctld, which this program talks to itself.
inline constexpr int kRigctldModel = 2;

// Throws RigError, saying why, when the settings cannot name a radio to
// follow: a model hamlib does not know, or for a rigctld a port that is no
// host:port, [v6-address]:port or host. Whether a serial port serves the
// model only hamlib can tell, once it opens it. Cheap: no thread, no port
// opened, so a program can refuse before it opens anything else.
void CheckRigSettings(const RigSettings& settings);

// The highest frequency taken from a radio, as --lo takes it: what lies
// beyond, at 0 Hz or below, or is no number at all, no radio tunes.
inline constexpr double kHighestRadioHz = 1e12;

// What the radio said since the last report.
struct RigReport {
    enum class Kind {
        kFrequency,  // it answered with a new frequency, or answers again
        kSilent,     // it stopped answering, or did not answer at first
        kWrong,      // it answers, but with an error or what no radio tunes
    };
    Kind kind = Kind::kFrequency;
    double hz = 0;       // kFrequency: the radio's frequency
    bool again = false;  // kFrequency: the first answer after kSilent or kWrong
    // kSilent: why, "no answer within 1 s"; kWrong: what it answered, in
    // words that follow "answers": "with an error (Invalid parameter)".
    std::string reason;
    // kFrequency: the radio's mode by hamlib's name ("USB", "PKTLSB",
    // "CW"), empty when the radio does not tell it.
    std::string mode{};
};

// hamlib's name of a radio model, "Hamlib NET rigctl"; none when hamlib
// knows no such model.
std::optional<std::string> RigModelName(int model);

class RigPort;

class RigFollower {
public:
    // Called on the follower's own thread, with its lock held so that no
    // report comes once the follower is gone: it must hand the report on
    // (to a window's thread, say) and return at once.
    using Report = std::function<void(const RigReport&)>;

    // Starts reading. Reports the frequency and the mode at the first
    // answer and at every change of either; says once when the radio
    // stops answering, or answers with what is no frequency (two readings
    // in a row, or at first), and again when it answers. A radio that keeps failing is asked less and
    // less often, up to kLongestPause apart. Throws RigError. For models
    // other than a rigctld, sets the process's LC_NUMERIC to "C", which
    // hamlib needs: best done by the program before it starts any thread.
    RigFollower(const RigSettings& settings, Report report);
    // Stops reading, ending any wait for the radio at once, and joins the
    // thread: it takes moments, never a timeout.
    ~RigFollower();
    RigFollower(const RigFollower&) = delete;
    RigFollower& operator=(const RigFollower&) = delete;

    // The radio as the user named it: "Hamlib NET rigctl at localhost:4532".
    const std::string& Description() const { return description_; }

    static constexpr std::chrono::seconds kLongestPause{5};

private:
    void Run();
    void Tell(const RigReport& r);

    RigSettings settings_;
    Report report_;
    std::string description_;
    std::unique_ptr<RigPort> port_;  // the thread's alone
    bool hamlib_ = false;            // port_ waits inside hamlib
    int cancel_ = -1;                // readable once stopping
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace vorlix::radio
