#include "iqfile/file_capture_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>

#include "base/end_signals.h"
#include "base/errors.h"
#include "fileio/file_checks.h"
#include "fileio/iq_reader.h"

namespace vorlix::iqfile {
namespace {

constexpr size_t kChunkFrames = 4096;
// Well under the 42.7 ms a block lasts, so that the ring never runs low.
constexpr auto kNap = std::chrono::milliseconds(5);

constexpr const char* kChangedReason = "it was changed while playing";

// The receiver plays the file again from its beginning, which only a
// regular file can give; opening a FIFO would wait for a writer.
void RefuseUnlessReplayable(const std::string& path, const struct stat& st) {
    fileio::RefuseUnlessRegular(path, st, std::string("cannot read: ") + std::strerror(EISDIR),
                                "the receiver plays it from the beginning again at its end, so it must be one");
}

FileError Unreadable(const std::string& path) {
    return FileError(path, std::string("cannot read: ") + std::strerror(errno));
}

}  // namespace

FileCaptureSource::FileCaptureSource(std::string path, bool swapIq,
                                     std::function<void(const std::string&)> tell)
    : path_(std::move(path)), swapIq_(swapIq), tell_(std::move(tell)), chunk_(2 * kChunkFrames),
      ring_(2 * kAheadFrames) {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) throw Unreadable(path_);
    RefuseUnlessReplayable(path_, st);
    // Without waiting, should it have become a FIFO since.
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) throw Unreadable(path_);
    try {
        if (fstat(fd_, &opened_) != 0) throw Unreadable(path_);
        RefuseUnlessReplayable(path_, opened_);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        reader_ = Reopen();
        Fill(true);
        if (failed_) throw FileError(path_, "holds no frames");
    } catch (...) {
        close(fd_);
        throw;
    }
    thread_ = std::thread([this] {
        const EndSignalsBlocked blocked;
        Run();
    });
}

FileCaptureSource::~FileCaptureSource() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    reader_.reset();
    if (fd_ >= 0) close(fd_);
}

size_t FileCaptureSource::Available() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_relaxed));
}

void FileCaptureSource::Read(int16_t* interleaved, size_t frames) noexcept {
    const uint64_t start = read_.load(std::memory_order_relaxed);
    const size_t ready = std::min(frames, Available());
    for (size_t i = 0; i < ready; ++i) {
        const size_t at = 2 * ((start + i) % kAheadFrames);
        interleaved[2 * i] = ring_[at];
        interleaved[2 * i + 1] = ring_[at + 1];
    }
    // Behind or failed: silence, as a sound card gives when its front end
    // is off, rather than holding up the sound library.
    std::fill(interleaved + 2 * ready, interleaved + 2 * frames, int16_t{0});
    read_.store(start + ready, std::memory_order_release);
}

std::unique_ptr<fileio::IqReader> FileCaptureSource::Reopen() const {
    // A descriptor of the file opened at the start, so that a renamed file
    // still plays, and errors name the file the user gave.
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Unreadable(path_);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        const FileError error = Unreadable(path_);
        close(fd);
        throw error;
    }
    return std::make_unique<fileio::IqReader>(fd, path_);
}

int64_t FileCaptureSource::ReadChunk() {
    if (inMemory_) {
        const size_t total = whole_.size() / 2;
        const size_t n = std::min(kChunkFrames, total - memoryAt_);
        std::copy_n(whole_.begin() + static_cast<long>(2 * memoryAt_), 2 * n, chunk_.begin());
        memoryAt_ = (memoryAt_ + n) % total;
        return static_cast<int64_t>(n);
    }
    const int64_t got = reader_->Read(std::span(chunk_));
    if (firstPass_) {
        // Kept while the file may yet turn out short enough.
        if (whole_.size() / 2 + static_cast<size_t>(got) <= kInMemoryFrames) {
            whole_.insert(whole_.end(), chunk_.begin(), chunk_.begin() + 2 * got);
        } else {
            firstPass_ = false;
            std::vector<int16_t>().swap(whole_);
        }
    }
    return got;
}

bool FileCaptureSource::Fill(bool rethrow) {
    bool restarted = false;
    while (!failed_) {
        const uint64_t w = written_.load(std::memory_order_relaxed);
        const size_t free = kAheadFrames - static_cast<size_t>(w - read_.load(std::memory_order_acquire));
        // Whole chunks only: libsndfile reports a damaged FLAC stream as an
        // error with reads of this size, but as an early end with some others.
        if (free < kChunkFrames) return true;
        int64_t got = 0;
        try {
            got = ReadChunk();
            // Checked after the read, before what it gave is played: frames
            // of the file as it became never follow those of the file as it
            // was opened, and a file cut short is not taken for its end.
            if (!rethrow && Changed()) {
                Fail(kChangedReason);
                return false;
            }
            if (got == 0) {
                // The end. A file that gives nothing right after starting
                // again holds no frames (any more).
                if (restarted || (firstPass_ && whole_.empty())) {
                    if (rethrow) {
                        failed_ = true;
                    } else {
                        Fail("it holds no frames any more");
                    }
                    return false;
                }
                restarted = true;
                if (firstPass_ && !Changed()) {
                    // Short enough: from memory from now on, with no more
                    // reading.
                    inMemory_ = true;
                    reader_.reset();
                } else {
                    reader_ = Reopen();
                }
                firstPass_ = false;
                continue;
            }
        } catch (const std::exception& e) {
            if (rethrow) throw;
            const std::string what = e.what();
            const std::string prefix = path_ + ": ";
            Fail(Changed() ? kChangedReason : what.starts_with(prefix) ? what.substr(prefix.size()) : what);
            return false;
        }
        restarted = false;
        for (int64_t i = 0; i < got; ++i) {
            const size_t at = 2 * ((w + static_cast<uint64_t>(i)) % kAheadFrames);
            const int16_t left = chunk_[2 * i];
            const int16_t right = chunk_[2 * i + 1];
            ring_[at] = swapIq_ ? right : left;
            ring_[at + 1] = swapIq_ ? left : right;
        }
        written_.store(w + static_cast<uint64_t>(got), std::memory_order_release);
    }
    return false;
}

bool FileCaptureSource::Changed() const {
    struct stat now {};
    return fstat(fd_, &now) == 0 &&
           (now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec);
}

void FileCaptureSource::Fail(const std::string& reason) {
    failed_ = true;
    const std::string text =
        "Playing " + path_ + " stopped: " + reason + ". The receiver hears silence from now on.";
    // Nobody to answer on the sound library's thread: the user hears
    // silence and is told why.
    if (tell_) {
        tell_(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void FileCaptureSource::Run() {
    while (!quit_) {
        if (!Fill(false)) return;
        std::this_thread::sleep_for(kNap);
    }
}

}  // namespace vorlix::iqfile
