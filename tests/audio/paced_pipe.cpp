#include "paced_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/signals.h"

namespace vorlix::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(2);
constexpr int kFrameBytes = 4;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

PacedPipeReader::PacedPipeReader(const std::filesystem::path& fifo, int pipeBytes,
                                 const std::filesystem::path& raw, double stopMs, double stopAfterSeconds)
    : stopMs_(stopMs), stopAfterSeconds_(stopAfterSeconds) {
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = "cannot open " + fifo.string() + ": " + std::strerror(errno);
        failed_ = true;
        return;
    }
    // The sink keeps the FIFO full, and a pipe cannot shrink below what it
    // holds: empty it and try again until the size is taken.
    std::vector<char> scrap(1 << 16);
    bool sized = false;
    for (int attempt = 0; attempt < 1000 && !sized; ++attempt) {
        while (read(fd_, scrap.data(), scrap.size()) > 0) {
        }
        sized = fcntl(fd_, F_SETPIPE_SZ, pipeBytes) >= 0;
    }
    if (!sized) {
        error_ = "cannot size " + fifo.string() + ": " + std::strerror(errno);
        failed_ = true;
        return;
    }
    thread_ = std::thread(&PacedPipeReader::Run, this, raw);
}

PacedPipeReader::~PacedPipeReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

std::string PacedPipeReader::Error() const { return failed_ ? error_ : ""; }

void PacedPipeReader::Run(std::filesystem::path raw) {
    std::ofstream out(raw, std::ios::binary);
    std::vector<char> chunk;
    auto start = Clock::now();
    long done = 0;  // frames played
    bool stopped = stopMs_ <= 0;
    for (auto next = start; !stop_; next += kStep) {
        std::this_thread::sleep_until(next);
        if (!stopped && SecondsSince(start) >= stopAfterSeconds_) {
            stopped = true;
            const auto pause =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(stopMs_));
            std::this_thread::sleep_for(pause);
            start += pause;
            next += pause;
        }
        const auto due = static_cast<long>(SecondsSince(start) * kRate) - done;
        if (due <= 0) continue;
        chunk.assign(static_cast<size_t>(due) * kFrameBytes, 0);
        size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = read(fd_, chunk.data() + got, chunk.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The sink writes whole frames, at most a pipe buffer at once, and
        // so at once. What did not come in time is heard as silence.
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        done += due;
    }
}

PacedPipeWriter::PacedPipeWriter(const std::filesystem::path& fifo, double ppm, Sound sound) {
    fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = "cannot open " + fifo.string() + ": " + std::strerror(errno);
        failed_ = true;
        return;
    }
    // A card keeps no more than a period of what nobody took: a FIFO of one
    // page, not the 64 KiB a pipe holds, which would come all at once when
    // capture starts.
    if (fcntl(fd_, F_SETPIPE_SZ, 4096) < 0) {
        error_ = "cannot size " + fifo.string() + ": " + std::strerror(errno);
        failed_ = true;
        return;
    }
    thread_ = std::thread(&PacedPipeWriter::Run, this, ppm, std::move(sound));
}

PacedPipeWriter::PacedPipeWriter(const std::filesystem::path& fifo, double ppm, double hz, double amplitude)
    : PacedPipeWriter(fifo, ppm, [hz, amplitude](long first, int frames) {
          return ComplexTone(hz, amplitude, frames, first);
      }) {}

PacedPipeWriter::~PacedPipeWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

std::string PacedPipeWriter::Error() const { return failed_ ? error_ : ""; }

void PacedPipeWriter::Run(double ppm, Sound sound) {
    const double rate = kRate * (1 + ppm / 1e6);
    const auto start = Clock::now();
    long done = 0;  // frames made
    for (auto next = start; !stop_; next += kStep) {
        std::this_thread::sleep_until(next);
        const auto due = static_cast<long>(SecondsSince(start) * rate) - done;
        if (due <= 0) continue;
        const std::vector<int16_t> iq = sound(done, static_cast<int>(due));
        const auto* bytes = reinterpret_cast<const char*>(iq.data());
        size_t put = 0;
        const size_t size = iq.size() * sizeof(int16_t);
        // Up to a pipe buffer at once, which goes whole or not at all, so
        // that no frame is cut.
        while (put < size) {
            const ssize_t n = write(fd_, bytes + put, std::min<size_t>(size - put, PIPE_BUF));
            if (n <= 0) break;
            put += static_cast<size_t>(n);
        }
        done += due;
    }
}

}  // namespace vorlix::test
