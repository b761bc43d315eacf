// Starts vorlix-ssb as a separate process and reads its stderr until it has
// said something: where the sound devices fail, the program then waits in
// its message box for an OK that no one gives, and is ended here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorlix::test {

struct UntilSaid {
    std::string err;            // all it wrote on stderr
    bool said = false;          // the text came within the time allowed
    bool stillWaiting = false;  // it had not ended by itself
    bool endedByTerm = false;   // then the SIGTERM sent ended it within 10 s
};

inline UntilSaid StderrUntilSaid(const std::string& exe,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::string& text, int seconds = 20,
                                 const std::vector<std::string>& args = {}) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(errPipe[1]);
    UntilSaid result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!result.said && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{errPipe[0], POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(errPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        result.err.append(buf, static_cast<size_t>(n));
        result.said = result.err.find(text) != std::string::npos;
    }
    int status = 0;
    result.stillWaiting = waitpid(pid, &status, WNOHANG) == 0;
    if (result.stillWaiting) {
        kill(pid, SIGTERM);
        // A program that swallows the TERM is killed after a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(20000);
        }
        result.endedByTerm = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }
    close(errPipe[0]);
    return result;
}

}  // namespace vorlix::test
