// The fuzzer's bytes as a file that lives in memory, opened by its name in
// /proc as the tools open any INPUT, and a scratch directory for outputs:
// in $TMPDIR when set (scripts/sanitize sets one it removes afterwards, as
// libFuzzer ends without running destructors), else in /dev/shm.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlix::fuzz {

class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

class ScratchDir {
public:
    ScratchDir() {
        const std::filesystem::path shm = "/dev/shm";
        std::error_code ec;
        const auto base = std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory(shm, ec) &&
                                  access(shm.c_str(), W_OK) == 0
                              ? shm
                              : std::filesystem::temp_directory_path();
        std::string pattern = (base / "vorlix-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names in it; a tool that failed must have left none.
    size_t Count() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }
    void Empty() const {
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove(entry.path());
    }

private:
    std::filesystem::path path_;
};

}  // namespace vorlix::fuzz
