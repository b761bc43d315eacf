// The descriptors this process holds on files in a directory, with their
// close-on-exec flag, read from /proc as a user would look.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlix::test {

struct OpenFile {
    int fd = -1;
    std::string target;  // as /proc shows it, " (deleted)" and all
    bool closeOnExec = false;
};

inline std::vector<OpenFile> OpenFilesIn(const std::filesystem::path& dir) {
    std::vector<OpenFile> open;
    const std::string prefix = dir.string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(prefix, 0) != 0) continue;
        OpenFile file{std::stoi(entry.path().filename().string()), target, false};
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string key; info >> key;) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                file.closeOnExec = (std::stoul(octal, nullptr, 8) & O_CLOEXEC) != 0;
            }
        }
        open.push_back(file);
    }
    return open;
}

}  // namespace vorlix::test
