// vorlix-band's peak memory: the real program writing a band of stations,
// beacons and noise, 10 minutes and an hour long. "peak_MB" is the child's
// largest resident set; the goal is under 100 MB for any duration, where
// rendering the whole band at once took 566 MB for 10 minutes and 3.4 GB
// for an hour. "realtime" is seconds of band written per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
                          "1000", "--noise", "-50", "--duration", std::to_string(seconds), (dir / "band.wav").string()});
        if (peakKb < 0) state.SkipWithError("vorlix-band failed");
    }
    fs::remove_all(dir);
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BandPeakMemory)->Arg(600)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
