/*
 * Runs rigctld as a child process on a loopback port chosen at construction, and drives it with
 * short-lived rigctl processes. Start spawns the daemon and polls its port until a connection
 * succeeds, the child exits, or the deadline passes. Pause and Resume send SIGSTOP and SIGCONT to
 * its pid, so connections are still accepted but go unanswered. SetFrequency and SetMode each run
 * one rigctl, and Log joins both log files from the folder.
 */
#include "rigctl_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlix::test {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port no one listens on now: the kernel's choice for a socket bound to 0.
int FreePort() {
    // Returns 0 if the socket, bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    // A successful connect means the daemon is listening. The probe connection is closed at once.
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace

RigctlDaemon::RigctlDaemon(std::filesystem::path folder) : folder_(std::move(folder)), port_(FreePort()) {}

RigctlDaemon::~RigctlDaemon() { Stop(); }

std::string RigctlDaemon::Missing() {
    for (const char* tool : {"rigctld", "rigctl"}) {
        if (!OnPath(tool)) return std::string(tool) + " is not installed (Debian's libhamlib-utils)";
    }
    return {};
}

bool RigctlDaemon::Start(double timeoutSeconds) {
    // Stopping first ends any earlier daemon before the new one binds the same port_.
    Stop();
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)},
        (folder_ / "rigctld.log").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that has already exited fails at once, rather than waiting out the whole
        // timeout.
        if (!daemon_->Running()) return false;
        if (Accepts(port_)) return true;
        // Polls every 20 ms, so the default 10 s allows about 500 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RigctlDaemon::Stop() {
    if (daemon_) daemon_->Stop();
    daemon_.reset();
}

void RigctlDaemon::Pause() {
    if (daemon_) kill(daemon_->Pid(), SIGSTOP);
}

void RigctlDaemon::Resume() {
    if (daemon_) kill(daemon_->Pid(), SIGCONT);
}

bool RigctlDaemon::SetFrequency(long long hz) const {
    ChildProcess rigctl({"rigctl", "-m", "2", "-r", Port(), "F", std::to_string(hz)},
                        (folder_ / "rigctl.log").string());
    // Succeeds only if rigctl finishes within 10 seconds and exits with status 0. A timeout or a
    // nonzero exit both give false.
    return rigctl.Wait(10) && rigctl.ExitStatus() == 0;
}

bool RigctlDaemon::SetMode(const std::string& mode, int passbandHz) const {
    ChildProcess rigctl({"rigctl", "-m", "2", "-r", Port(), "M", mode, std::to_string(passbandHz)},
                        (folder_ / "rigctl.log").string());
    return rigctl.Wait(10) && rigctl.ExitStatus() == 0;
}

std::string RigctlDaemon::Log() const {
    std::stringstream text;
    for (const char* name : {"rigctld.log", "rigctl.log"}) {
        std::ifstream in(folder_ / name);
        // A log that does not exist leaves an empty section under its name.
        text << name << ":\n" << in.rdbuf() << "\n";
    }
    return text.str();
}

}  // namespace vorlix::test
