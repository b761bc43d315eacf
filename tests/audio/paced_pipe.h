// The far ends of a server's pipe sink and pipe source, kept by a thread
// at a sound card's pace: a reader that drains the sink's FIFO as a
// headset plays it, holding as much as the FIFO's size in it (the sink's
// own latency), and a writer that feeds the source's FIFO as a front end
// on a card with a clock of its own would.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::test {

// Frames, 16-bit stereo at 48000 a second, by the system's clock.
class PacedPipeReader {
public:
    // Sets the FIFO to `pipeBytes` (a power of two pages; the kernel rounds
    // up) and records what it reads, and silence where the sink had
    // nothing in time, into `raw`.
    // With `stopMs`, it stops reading for that long once, `stopAfterSeconds`
    // in, and then goes on at its pace, later by that much: a radio link
    // that holds up a headset, whose sink then takes that much late.
    PacedPipeReader(const std::filesystem::path& fifo, int pipeBytes, const std::filesystem::path& raw,
                    double stopMs = 0, double stopAfterSeconds = 0);
    ~PacedPipeReader();
    PacedPipeReader(const PacedPipeReader&) = delete;
    PacedPipeReader& operator=(const PacedPipeReader&) = delete;

    // Empty while it runs as asked; else why not.
    std::string Error() const;

private:
    void Run(std::filesystem::path raw);

    int fd_ = -1;
    double stopMs_ = 0, stopAfterSeconds_ = 0;
    std::atomic<bool> stop_{false};
    std::string error_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Writes 16-bit stereo at 48000·(1 + ppm/10⁶) frames a second by the
// system's clock; what the FIFO has no room for is lost, as a card's
// overrun.
class PacedPipeWriter {
public:
    // The frames from `first` on, `frames` of them, interleaved.
    using Sound = std::function<std::vector<int16_t>(long first, int frames)>;
    PacedPipeWriter(const std::filesystem::path& fifo, double ppm, Sound sound);
    // A complex tone of `hz` and `amplitude`.
    PacedPipeWriter(const std::filesystem::path& fifo, double ppm, double hz, double amplitude);
    ~PacedPipeWriter();
    PacedPipeWriter(const PacedPipeWriter&) = delete;
    PacedPipeWriter& operator=(const PacedPipeWriter&) = delete;

    std::string Error() const;

private:
    void Run(double ppm, Sound sound);

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::string error_;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace vorlix::test
