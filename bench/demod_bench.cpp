// vorlix-demod's whole file path: reading a 16-bit WAV of I/Q, the chain
// block by block, writing, syncing and renaming the output WAV, on ten
// minutes of I/Q that the page cache holds. Items are frames; "realtime" is
// seconds of I/Q demodulated per second of wall time (the goal is at least
// 2000). "disk" works in the temporary directory, so
// its wall time includes waiting for the disk to take the synced output;
// "memory" works in /dev/shm and shows the processor's part alone.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "headless/demod_file.h"
#include "headless/stderr_messages.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kSeconds = 600;

// Ten minutes of noisy I/Q in a directory of its own, removed afterwards.
class IqFile {
public:
    explicit IqFile(const fs::path& base) {
        std::string pattern = (base / "vorlix-demod-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 3000.0);
        std::vector<int16_t> iq(2 * size_t{kRate} * kSeconds);
        for (int16_t& s : iq) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(input().c_str(), SFM_WRITE, &info);
        if (file == nullptr) throw std::runtime_error(sf_strerror(nullptr));
        sf_writef_short(file, iq.data(), kRate * kSeconds);
        sf_close(file);
    }
    ~IqFile() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string input() const { return (dir_ / "in.wav").string(); }
    std::string output() const { return (dir_ / "out.wav").string(); }

private:
    fs::path dir_;
};

void BM_DemodulateFile(benchmark::State& state, const char* base) {
    const fs::path dir = *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    if (!fs::is_directory(dir)) {
        state.SkipWithError("no such directory");
        return;
    }
    const IqFile file(dir);
    vorlix::headless::StderrMessages messages;
    const vorlix::headless::DemodJob job{file.input(), file.output(), 900, std::nullopt, ""};
    for (auto _ : state) vorlix::headless::DemodulateFile(job, messages, nullptr);
    const auto frames = static_cast<int64_t>(state.iterations()) * kRate * kSeconds;
    state.SetItemsProcessed(frames);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_DemodulateFile, disk, "")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DemodulateFile, memory, "/dev/shm")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
