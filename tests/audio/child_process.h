// A program started by a test, with its output in a file, stopped and
// reaped by the test (or, at the latest, when this object goes).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <vector>

namespace vorlix::test {

class ChildProcess {
public:
    // Starts `argv` (looked up on PATH) in a process group of its own, with
    // stdout and stderr appended to `logFile`; it is sent SIGTERM should
    // this process die first. Throws std::runtime_error.
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether it has not exited yet.
    bool Running();
    // SIGTERM, then SIGKILL after `graceSeconds`; reaps it. Returns true when
    // it ended on the SIGTERM (or had ended on its own).
    bool Stop(double graceSeconds = 3.0);
    // Waits for it to end by itself; false on timeout.
    bool Wait(double seconds);
    int ExitStatus() const { return status_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// How many processes have `text` in their command line.
size_t ProcessesMentioning(const std::string& text);

// Whether `program` is an executable on PATH.
bool OnPath(const std::string& program);

}  // namespace vorlix::test
