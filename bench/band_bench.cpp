// vorlix-band's peak memory: the real program writing a band of stations,
// beacons and noise, 10 minutes and an hour long, and a band of one voice
// 10 minutes long. "peak_MB" is the child's largest resident set; the goal
// is under 100 MB for any duration and any voice, where rendering the
// whole band at once took 566 MB for 10 minutes and 3.4 GB for an hour,
// and a voice worked out whole took 390 MB for 10 minutes. "realtime" is
// seconds of band written per second.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The child's peak resident set in kB, or -1 when it failed.
long RunBand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void BM_BandPeakMemory(benchmark::State& state) {
    const long seconds = state.range(0);
    std::string pattern = (fs::temp_directory_path() / "vorlix-band-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    long peakKb = 0;
    for (auto _ : state) {
        peakKb = RunBand({VORLIX_BAND_EXE, "--station", "5000:tone=700", "--station", "-3000:tone", "--carrier",
                          "1000", "--noise", "-50", "--duration", std::to_string(seconds),
                          (dir / "band.wav").string()});
        if (peakKb < 0) state.SkipWithError("vorlix-band failed");
    }
    fs::remove_all(dir);
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BandPeakMemory)->Arg(600)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A voice of `seconds` at 22050 frames/s, as espeak-ng writes them: a
// gliding tone, so that the resampling and the filter have work to do.
void WriteVoice(const fs::path& path, long seconds) {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write the voice");
    std::vector<short> piece(22050);
    for (long s = 0; s < seconds; ++s) {
        for (size_t i = 0; i < piece.size(); ++i) {
            const double t = static_cast<double>(s) + static_cast<double>(i) / 22050;
            piece[i] = static_cast<short>(8000 * std::sin(2 * M_PI * (400 + 200 * std::sin(t)) * t));
        }
        sf_writef_short(file, piece.data(), static_cast<sf_count_t>(piece.size()));
    }
    sf_close(file);
}

void BM_BandVoicePeakMemory(benchmark::State& state) {
    const long seconds = state.range(0);
    std::string pattern = (fs::temp_directory_path() / "vorlix-band-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    WriteVoice(dir / "voice.wav", seconds);
    long peakKb = 0;
    for (auto _ : state) {
        peakKb = RunBand({VORLIX_BAND_EXE, "--station", "5000:" + (dir / "voice.wav").string(), "--noise",
                          "-50", (dir / "band.wav").string()});
        if (peakKb < 0) state.SkipWithError("vorlix-band failed");
    }
    fs::remove_all(dir);
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BandVoicePeakMemory)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
