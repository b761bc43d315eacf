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

#include "tools/demod_errors.h"
#include "tools/iq_reader.h"

namespace vorlix {
namespace {

constexpr size_t kChunkFrames = 4096;
// Well under the 42.7 ms a block lasts, so that the ring never runs low.
constexpr auto kNap = std::chrono::milliseconds(5);

}  // namespace

FileCaptureSource::FileCaptureSource(std::string path, bool swapIq)
    : path_(std::move(path)), swapIq_(swapIq), chunk_(2 * kChunkFrames), ring_(2 * kAheadFrames) {
    reader_ = std::make_unique<tools::IqReader>(path_);
    if (!S_ISREG(reader_->identity().st_mode)) {
        throw tools::FileError(path_, "is not a regular file; the receiver plays it from the "
                                      "beginning again at its end, so it must be one");
    }
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw tools::FileError(path_, std::string("cannot read: ") + std::strerror(errno));
    try {
        Fill(true);
    } catch (...) {
        close(fd_);
        throw;
    }
    if (failed_) {
        close(fd_);
        throw tools::FileError(path_, "holds no frames");
    }
    thread_ = std::thread([this] { Run(); });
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

bool FileCaptureSource::Fill(bool rethrow) {
    bool restarted = false;
    while (!failed_) {
        const uint64_t w = written_.load(std::memory_order_relaxed);
        const size_t free = kAheadFrames - static_cast<size_t>(w - read_.load(std::memory_order_acquire));
        // Whole chunks only: libsndfile reports a damaged FLAC stream as an
        // error with reads of this size, but as an early end with some others.
        if (free < kChunkFrames) return true;
        const size_t want = kChunkFrames;
        int64_t got = 0;
        try {
            got = reader_->Read(std::span(chunk_.data(), 2 * want));
            if (got == 0) {
                // The end: from the beginning again, through the descriptor
                // opened at the start, so a renamed file still plays. A file
                // that gives nothing right after starting again is empty.
                if (restarted) {
                    failed_ = true;
                    return false;
                }
                restarted = true;
                reader_ = std::make_unique<tools::IqReader>("/proc/self/fd/" + std::to_string(fd_));
                continue;
            }
        } catch (const std::exception& e) {
            if (rethrow) throw;
            // Nobody to answer on the sound library's thread: the user
            // hears silence and finds the reason here.
            std::fprintf(stderr, "vorlix-ssb: %s\n", e.what());
            failed_ = true;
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

void FileCaptureSource::Run() {
    while (!quit_) {
        if (!Fill(false)) return;
        std::this_thread::sleep_for(kNap);
    }
}

}  // namespace vorlix
