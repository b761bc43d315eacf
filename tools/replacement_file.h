// A file that replaces OUTPUT only once it is complete: written under a
// unique temporary name in OUTPUT's directory, synced, then renamed over
// OUTPUT. Until then an existing OUTPUT is untouched, and the temporary is
// removed on failure, on destruction and when SIGINT, SIGTERM or SIGHUP
// ends the program.
#pragma once

#include <csignal>
#include <string>

namespace vorlix::tools {

class ReplacementFile {
public:
    // Throws FileError naming `target` when no file can be created beside it.
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Open for reading, writing and seeking until Commit.
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }

    // Syncs the data and puts it in place of the target: a symlink target is
    // replaced by the file, not followed. Throws FileError naming the target.
    void Commit();

private:
    // Removes the temporary when one of the signals arrives, from before
    // it exists until after it is gone or renamed.
    class SignalCleanup {
    public:
        SignalCleanup();
        ~SignalCleanup();
        SignalCleanup(const SignalCleanup&) = delete;
        SignalCleanup& operator=(const SignalCleanup&) = delete;

    private:
        struct sigaction previous_[3];
    };

    SignalCleanup cleanup_;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace vorlix::tools
