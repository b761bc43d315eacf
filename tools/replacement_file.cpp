#include "tools/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/demod_errors.h"

namespace vorlix::tools {
namespace {

constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler needs, kept where it can reach it without
// allocating: the handler may only use async-signal-safe calls.
char gPendingTemp[PATH_MAX];
volatile sig_atomic_t gHasPendingTemp = 0;

void RemoveTempAndDie(int sig) {
    if (gHasPendingTemp) unlink(gPendingTemp);
    // SA_RESETHAND restored the default action: raised again, the signal
    // ends the program as it would have without this handler.
    raise(sig);
}

// OUTPUT's directory, with its slash, or "" for the current one.
std::string DirectoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kCleanupSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

ReplacementFile::SignalCleanup::SignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
        sigaction(kCleanupSignals[i], &action, &previous_[i]);
    }
}

ReplacementFile::SignalCleanup::~SignalCleanup() {
    for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
        sigaction(kCleanupSignals[i], &previous_[i], nullptr);
    }
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') throw FileError(target_, "is a directory");
    const std::string dir = DirectoryPart(target_);
    // A dot file named after the target tells a user what a leftover is
    // (only SIGKILL or a crash can leave one); keep it within NAME_MAX.
    const std::string base = target_.substr(dir.size(), 200);
    std::string pattern = dir + "." + base + ".XXXXXX";
    if (pattern.size() >= sizeof gPendingTemp) throw FileError(target_, "name too long");

    SignalBlock block;
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError(target_, Reason("cannot create", errno));
    temp_ = pattern;
    assert(!gHasPendingTemp && "one replacement file at a time");
    std::memcpy(gPendingTemp, temp_.c_str(), temp_.size() + 1);
    gHasPendingTemp = 1;

    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) close(fd_);
    SignalBlock block;
    if (!committed_) unlink(temp_.c_str());
    gHasPendingTemp = 0;
}

void ReplacementFile::Commit() {
    assert(!committed_);
    if (fsync(fd_) != 0) throw FileError(target_, Reason("cannot write", errno));
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw FileError(target_, Reason("cannot write", errno));
    {
        SignalBlock block;
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            throw FileError(target_, Reason("cannot write", errno));
        }
        committed_ = true;
        gHasPendingTemp = 0;
    }
    // Makes the rename itself last through a power cut; a directory that
    // cannot be synced still holds the complete file.
    const std::string dir = DirectoryPart(target_);
    const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

}  // namespace vorlix::tools
