// hamlib's own rigctld with its dummy radio (model 1) on a free port of
// this machine, as a user's rigctld would serve a real radio; its
// frequency is set with rigctl, as another program on the desk would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace vorlix::test {

class RigctlDaemon {
public:
    // Picks a free port; starts nothing yet.
    explicit RigctlDaemon(std::filesystem::path folder);
    ~RigctlDaemon();

    // Starts it (again, after Stop) and waits until it takes connections.
    bool Start(double timeoutSeconds = 10.0);
    void Stop();
    // Holds it still, as a radio that no longer answers, and lets it go on.
    void Pause();
    void Resume();
    // Runs rigctl to set the dummy radio's frequency; whether it worked.
    bool SetFrequency(long long hz) const;
    // Likewise its mode, by hamlib's name ("USB"), with the passband.
    bool SetMode(const std::string& mode, int passbandHz = 2400) const;

    // host:port, as --rig-port takes it.
    std::string Port() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Log() const;

    // Why rigctld and rigctl cannot be run here; "" when they can.
    static std::string Missing();

private:
    std::filesystem::path folder_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace vorlix::test
