// A real small filesystem for tests of a disk that fills: a tmpfs of a
// given size, mounted on a directory in a mount namespace of a child
// process, so that nothing outside the child sees it and it goes with the
// child. As root the namespace is made directly; otherwise inside a user
// namespace of its own (unshare -rm).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

namespace vorlix::test {

struct SmallDiskRun {
    std::string skipped;  // why the machine allows no such disk; "" when it ran
    std::string report;   // what the body returned
};

namespace detail {

inline bool WriteProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// In the child: its own mount namespace with the tmpfs on `dir`; "" or why not.
inline std::string MountSmallDisk(const std::string& dir, long kilobytes) {
    if (geteuid() != 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("no user namespace: ") + std::strerror(errno);
        }
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "cannot map the user into its namespace";
        }
    } else if (unshare(CLONE_NEWNS) != 0) {
        return std::string("no mount namespace: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (mount("vorlix-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    return {};
}

}  // namespace detail

// Runs `body` in a child process that sees a tmpfs of `kilobytes` on `dir`
// (an existing, empty directory), and returns what it returned.
inline SmallDiskRun OnSmallDisk(const std::string& dir, long kilobytes,
                                const std::function<std::string()>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe failed", ""};
    const pid_t child = fork();
    if (child < 0) return {"fork failed", ""};
    if (child == 0) {
        close(fds[0]);
        const std::string why = detail::MountSmallDisk(dir, kilobytes);
        std::string out = "S" + why;
        if (why.empty()) {
            // An exception must not carry the child on into the rest of the
            // test program: it is the body's report like any other.
            try {
                out = "R" + body();
            } catch (const std::exception& e) {
                out = std::string("Rthrew: ") + e.what();
            }
        }
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (out.empty()) return {"", "the child ended with status " + std::to_string(status) + " and said nothing"};
    if (out[0] == 'S') return {out.substr(1), ""};
    return {"", out.substr(1)};
}

}  // namespace vorlix::test
