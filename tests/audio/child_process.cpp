/*
 * Starts a program for a test with fork and execvp, in a process group of its own, with stdin from
 * /dev/null and stdout and stderr appended to a log file. A failed exec is reported back through a
 * close-on-exec pipe and turned into an exception. Running polls with WNOHANG and keeps the status
 * once reaped; Wait and Stop are built on it, and Stop signals the whole group. The destructor
 * stops the child with a one-second grace. Two free helpers scan /proc command lines and the PATH
 * directories.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vorlix::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent is already gone.
    const pid_t parent = getpid();
    int failure[2];
    // Close-on-exec: a successful execvp closes the child's write end, so the parent's read gets
    // end of file; a failed one writes its errno first.
    if (pipe2(failure, O_CLOEXEC) != 0) throw std::runtime_error("cannot start " + argv[0] + ": no pipe");

    pid_ = fork();
    if (pid_ < 0) {
        close(failure[0]);
        close(failure[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    if (pid_ == 0) {
        // A test that dies on the way must not leave its servers and
        // spinners running: the child ends with it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would never send the death signal, so the
        // child leaves at once.
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(out, STDERR_FILENO) < 0) {
            _exit(127);
        }
        execvp(args[0], args.data());
        const int error = errno;
        (void)!write(failure[1], &error, sizeof error);
        _exit(127);
    }
    // The parent's own write end must be closed, or its read would never see end of file when exec
    // succeeds.
    close(failure[1]);
    int error = 0;
    const ssize_t got = read(failure[0], &error, sizeof error);
    close(failure[0]);
    // Only a full errno means exec failed; the child is reaped here, so the destructor finds
    // nothing to stop.
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() { Stop(1.0); }

bool ChildProcess::Running() {
    if (reaped_) return false;
    // waitpid reports a pid only once; reaped_ keeps later calls from waiting on it again.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

bool ChildProcess::Wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::Stop(double graceSeconds) {
    if (!Running()) return true;
    // A negative pid signals the whole group set up by setpgid, so programs the child started end
    // too.
    kill(-pid_, SIGTERM);
    if (Wait(graceSeconds)) return true;
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return false;
}

size_t ProcessesMentioning(const std::string& text) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries are processes; cmdline separates arguments with NUL bytes, so text
        // containing a space matches no two arguments.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) ++count;
    }
    return count;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string dirs = path;
    size_t begin = 0;
    // The `<=` lets the entry after the last colon be tried; with PATH "/bin:" this tries
    // "/bin/prog", then "prog" relative to the current directory.
    while (begin <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(begin, end - begin)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace vorlix::test
