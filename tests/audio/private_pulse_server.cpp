/*
 * Runs a private pulseaudio daemon for a test inside a fresh temporary folder. The constructor
 * only makes the folder; Start writes the server script and a client config into it, points this
 * process's environment at the folder, spawns the daemon and polls it with pactl info until it
 * answers. Stop ends the child, and the destructor stops it and then deletes the folder. Start has
 * to run before any client is launched, because clients find the server through the environment
 * that Start sets.
 */
#include "private_pulse_server.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorlix::test {

PrivatePulseServer::PrivatePulseServer() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must sit in a writable buffer,
    // which data() gives since C++17.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
}

PrivatePulseServer::~PrivatePulseServer() {
    // Stop does nothing when no server runs, so the destructor can always call it; the folder goes
    // only after the child has ended.
    Stop();
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor; if removal
    // fails, the folder is left behind.
    std::filesystem::remove_all(folder_, ignored);
}

bool PrivatePulseServer::Start(double timeoutSeconds) {
    const std::string dir = folder_.string();
    // The temporary stream is flushed and closed at the end of this statement, so server.pa is
    // complete before the daemon reads it. auth-anonymous lets clients connect without a cookie.
    std::ofstream(folder_ / "server.pa")
        << "load-module module-native-protocol-unix socket=" << dir << "/native auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=band rate=48000 channels=2\n"
        << "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n"
        << "set-default-sink speaker\n"
        << "set-default-source band.monitor\n";
    // With autospawn off, a client that finds no server fails instead of launching a server of its
    // own.
    std::ofstream(folder_ / "client.conf") << "autospawn = no\n";

    // The server and its clients find everything in the folder; the user's
    // own server, settings and session bus stay out of it. Running as root
    // is allowed in this per-user mode, with a warning.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    // This address has to match the socket path written into server.pa.
    setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("DISPLAY");
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");

    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=no",
                                 "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                                 "--realtime=yes", "--high-priority=yes", "--log-target=stderr",
                                 "-F", dir + "/server.pa"},
        dir + "/server.log");

    // One deadline covers all probes, but each probe may take up to 5 s, so a hung pactl near the
    // end can overrun timeoutSeconds by that much.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < until) {
        // A daemon that has already exited, for example after a bad script line, fails at once
        // instead of waiting out the timeout.
        if (!server_->Running()) return false;
        ChildProcess probe({"pactl", "info"}, dir + "/probe.log");
        if (probe.Wait(5.0) && WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool PrivatePulseServer::Stop() {
    if (!server_) return true;
    const bool clean = server_->Stop();
    // Resetting after Stop makes a second Stop return true without touching the ended child.
    server_.reset();
    return clean;
}

std::string PrivatePulseServer::Log() const {
    std::ifstream in(folder_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vorlix::test
