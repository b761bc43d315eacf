#include "fileio/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/end_signals.h"
#include "base/errors.h"
#include "fileio/file_checks.h"
#include "fileio/file_copy.h"

namespace vorlix::fileio {

// What the signal handler needs, kept where it can reach it without
// allocating or locking: it may only use async-signal-safe calls. It
// unlinks the temporary of every slot that is pending. Slots are only ever
// added to the front of the list and then reused, never freed, so the
// handler can walk it at any moment; there are as many as files were ever
// pending at once.
struct PendingSlot {
    std::atomic<int> state{0};
    char temp[PATH_MAX];
    const ReplacementFile* owner = nullptr;  // under gMutex
    PendingSlot* next = nullptr;
};

namespace {

enum SlotState : int { kFree, kClaimed, kPending };

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<PendingSlot*>::is_always_lock_free, "read from a signal handler");
std::atomic<PendingSlot*> gSlots{nullptr};

// The rest is only touched outside the handler, under gMutex.
std::mutex gMutex;
bool gLeaveSignals = false;
int gOwnerCount = 0;
std::array<struct sigaction, kEndSignals.size()> gPreviousActions;
std::array<bool, kEndSignals.size()> gHandled{};
struct sigaction gPreviousXfsz;

void RemoveTempsAndDie(int sig) {
    ReplacementFile::RemoveTemporaries();
    // SA_RESETHAND restored the default action: raised again, the signal
    // ends the program as it would have without this handler.
    raise(sig);
}

// A signal the program was started to ignore (nohup, a background job)
// stays ignored: catching it would let it end the run. A file size limit
// becomes an ordinary write error (EFBIG) that the writers report.
void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = RemoveTempsAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < kEndSignals.size(); ++i) {
        sigaction(kEndSignals[i], nullptr, &gPreviousActions[i]);
        gHandled[i] = !gLeaveSignals && ((gPreviousActions[i].sa_flags & SA_SIGINFO) != 0 ||
                                         gPreviousActions[i].sa_handler != SIG_IGN);
        if (gHandled[i]) sigaction(kEndSignals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &gPreviousXfsz);
}

void RestoreHandlers() {
    for (size_t i = 0; i < kEndSignals.size(); ++i) {
        if (gHandled[i]) sigaction(kEndSignals[i], &gPreviousActions[i], nullptr);
    }
    sigaction(SIGXFSZ, &gPreviousXfsz, nullptr);
}

// OUTPUT's directory, with its slash, or "" for the current one.
std::string DirectoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Replacing anything but a regular file would change what it is: /dev/null
// would become a file, a FIFO's reader would never hear of the output.
void RefuseUnlessReplaceable(const std::string& target, const struct stat& st) {
    RefuseUnlessRegular(target, st, "is a directory", "it is left alone");
}

// A dot file named after the target tells a user what a leftover is
// (only SIGKILL or a crash can leave one); kept within NAME_MAX.
std::string TemporaryPattern(const std::string& target) {
    const std::string dir = DirectoryPart(target);
    return dir + "." + target.substr(dir.size(), 200) + ".XXXXXX";
}

// mkstemp makes the file private; give it the mode a new file would get.
void GiveNewFileMode(int fd) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// Makes a rename last through a power cut; a directory that cannot be
// synced still holds the complete file.
void SyncDirectoryOf(const std::string& path) {
    const std::string dir = DirectoryPart(path);
    const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

// `path` with "-n" before its extension: band.wav, band-2.wav, band-3.wav.
std::string Numbered(const std::string& path, int n) {
    const size_t base = DirectoryPart(path).size();
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= base) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

// Renames `from` to `to` unless `to` exists: 0 when done, EEXIST when the
// name is taken, else the errno of the failure.
int MoveUnlessTaken(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A filesystem that cannot refuse in the rename itself (NFS) still
    // refuses a hard link to a name that is taken.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
    // Without either, look first.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

FileId FileId::Of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

FileId FileId::OfDescriptor(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

std::string NameOfDescriptor(int fd) {
    // The kernel knows where an open file is now, or that it lost its
    // last name; the name is trusted only when it leads to the same file.
    char now[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), now, sizeof now - 1);
    if (n <= 0 || now[0] != '/') return {};
    now[n] = '\0';
    const FileId mine = FileId::OfDescriptor(fd);
    return mine.exists && FileId::Of(now) == mine ? std::string(now) : std::string();
}

bool FileId::operator==(const FileId& other) const {
    return exists == other.exists && (!exists || (dev == other.dev && ino == other.ino));
}

bool ReplacementFile::Destination::SameAs(const Destination& other) const {
    const bool sameEntry =
        dirKnown && other.dirKnown && dirDev == other.dirDev && dirIno == other.dirIno && name == other.name;
    const bool sameFile = exists && other.exists && fileDev == other.fileDev && fileIno == other.fileIno;
    return sameEntry || sameFile;
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    if (target_.empty()) throw FileError("''", "is not a file name");
    if (target_.back() == '/') throw FileError(target_, "is a directory");
    const std::string dir = DirectoryPart(target_);
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
        RefuseUnlessReplaceable(target_, st);
        destination_.exists = true;
        destination_.fileDev = st.st_dev;
        destination_.fileIno = st.st_ino;
    }
    if (stat(dir.empty() ? "." : dir.c_str(), &st) == 0) {
        destination_.dirKnown = true;
        destination_.dirDev = st.st_dev;
        destination_.dirIno = st.st_ino;
    }
    destination_.name = target_.substr(dir.size());

    std::string pattern = TemporaryPattern(target_);
    if (pattern.size() >= PATH_MAX) throw FileError(target_, "name too long");

    {
        const std::lock_guard lock(gMutex);
        for (PendingSlot* slot = gSlots.load(); slot != nullptr; slot = slot->next) {
            if (slot->owner != nullptr && destination_.SameAs(slot->owner->destination_)) {
                throw UsageError(target_ + ": is the same file as " + slot->owner->target_ +
                                 "; give each output its own name");
            }
            if (slot->owner == nullptr && slot_ == nullptr) slot_ = slot;
        }
        if (slot_ == nullptr) {
            slot_ = new PendingSlot;
            slot_->next = gSlots.load();
            gSlots.store(slot_, std::memory_order_release);
        }
        slot_->owner = this;
        slot_->state.store(kClaimed, std::memory_order_relaxed);
        if (gOwnerCount++ == 0) InstallHandlers();
    }

    const EndSignalsBlocked block;
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        Release();
        throw FileError(target_, Reason("cannot create", err));
    }
    temp_ = pattern;
    std::memcpy(slot_->temp, temp_.c_str(), temp_.size() + 1);
    slot_->state.store(kPending, std::memory_order_release);
    GiveNewFileMode(fd_);
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_.c_str());
    Release();
}

void ReplacementFile::Release() {
    const std::lock_guard lock(gMutex);
    slot_->state.store(kFree, std::memory_order_release);
    slot_->owner = nullptr;
    if (--gOwnerCount == 0) RestoreHandlers();
}

void ReplacementFile::Commit() {
    assert(!committed_);
    if (fsync(fd_) != 0) throw FileError(target_, Reason("cannot write", errno));
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw FileError(target_, Reason("cannot write", errno));
    // It may have become something else during a long run.
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) RefuseUnlessReplaceable(target_, st);
    {
        const EndSignalsBlocked block;
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            throw FileError(target_, Reason("cannot write", errno));
        }
        committed_ = true;
        slot_->state.store(kFree, std::memory_order_release);
    }
    SyncDirectoryOf(target_);
}

std::string ReplacementFile::Publish(const FileId& expected) {
    assert(!committed_);
    if (fsync(fd_) != 0) throw FileError(target_, Reason("cannot write", errno));
    std::string name = target_;
    {
        const EndSignalsBlocked block;
        const FileId now = FileId::Of(target_);
        int err = 0;
        if (now.exists && now == expected) {
            err = rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        } else {
            for (int n = 2; (err = MoveUnlessTaken(temp_, name)) == EEXIST && n < 1000; ++n) {
                name = Numbered(target_, n);
            }
        }
        if (err != 0) throw FileError(target_, Reason("cannot write", err));
        committed_ = true;
        slot_->state.store(kFree, std::memory_order_release);
    }
    // Named, it no longer stands in the way of another file for the target.
    destination_ = {};
    SyncDirectoryOf(name);
    return name;
}

void ReplacementFile::Rename(const std::string& temp) {
    if (temp.size() >= PATH_MAX) throw FileError(target_, "name too long");
    const EndSignalsBlocked block;
    slot_->state.store(kClaimed, std::memory_order_release);
    temp_ = temp;
    std::memcpy(slot_->temp, temp_.c_str(), temp_.size() + 1);
    slot_->state.store(kPending, std::memory_order_release);
}

ReplacementFile::Temporary ReplacementFile::KeepTemporary() {
    assert(!committed_);
    const FileId mine = FileId::OfDescriptor(fd_);
    if (FileId::Of(temp_) == mine) return Temporary::kInPlace;

    if (const std::string moved = NameOfDescriptor(fd_); !moved.empty()) {
        Rename(moved);
        target_ = DirectoryPart(moved) + destination_.name;
        return Temporary::kMoved;
    }

    // Removed: the descriptor still holds every byte, which a new
    // temporary beside the target takes over.
    std::string pattern = TemporaryPattern(target_);
    int fd = -1;
    {
        const EndSignalsBlocked block;
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw FileError(target_, Reason("cannot create", errno));
        Rename(pattern);
    }
    GiveNewFileMode(fd);
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    try {
        CopyFile(fd_, fd, target_);
    } catch (...) {
        close(fd);
        unlink(temp_.c_str());
        throw;
    }
    // The same descriptor number leads to the copy from now on, so that
    // whoever writes through it goes on unaware.
    if (dup3(fd, fd_, O_CLOEXEC) < 0 || lseek(fd_, at, SEEK_SET) != at) {
        const int err = errno;
        close(fd);
        throw FileError(target_, Reason("cannot write", err));
    }
    close(fd);
    return Temporary::kRestored;
}

void ReplacementFile::LeaveSignalsToProgram() {
    const std::lock_guard lock(gMutex);
    gLeaveSignals = true;
}

int ReplacementFile::RemoveTemporaries() noexcept {
    int removed = 0;
    for (PendingSlot* slot = gSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        if (slot->state.load(std::memory_order_acquire) == kPending && unlink(slot->temp) == 0) ++removed;
    }
    return removed;
}

}  // namespace vorlix::fileio
