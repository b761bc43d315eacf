// Runs a program as a child process and collects what it says.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlix::test {

// Both output streams are kept whole, in the order the program wrote them.
struct ProgramResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Started with its own process id; `inChild` runs in the child just before
// the program replaces it (limits, privileges).
class Program {
public:
    // The pipes are close-on-exec, so the program keeps no copy of the read ends. The copies dup2
    // makes on descriptors 1 and 2 are not, so they survive execv.
    explicit Program(const std::vector<std::string>& argv, const std::function<void()>& inChild = {}) {
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // The pointers point into `argv`'s strings and are built before the fork.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            if (inChild) inChild();
            execv(args[0], args.data());
            // Reached only when execv fails, so a program that cannot start reports exit code 127.
            _exit(127);
        }
        // The parent must drop its write ends, or the reads in Wait would never see end of file.
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
    }
    // A program never waited for is killed and reaped here. Wait sets `pid_` to -1, so after Wait
    // this does nothing.
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // Reads everything the program says until it ends.
    ProgramResult Wait() {
        ProgramResult result;
        // Both pipes are polled together, so a child that fills one pipe while the other is being
        // read cannot stall either side.
        std::array<pollfd, 2> fds{{{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}}};
        std::array<std::string*, 2> sinks{&result.out, &result.err};
        int open = 2;
        while (open > 0) {
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        return result;
    }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// Wait runs before the temporary's destructor, which then finds `pid_` at -1 and kills nothing.
inline ProgramResult RunProgram(const std::vector<std::string>& argv,
                                const std::function<void()>& inChild = {}) {
    return Program(argv, inChild).Wait();
}

}  // namespace vorlix::test
