// vorlix-soak: minutes of a steady station through the real window on a
// private sound server, with the other core kept busy, against a plain
// parec | pacat loopback through the same server in the same minutes.
// Reports quiet 20 ms windows of both, the receiver's overlap restarts, the
// server's underruns, this machine's own stalls, the receiver's CPU time and
// how often its threads were woken, in full and as one row of a table by
// period (OUT/row.md).
// A measurement, not a test: it asserts nothing and always runs to its end.
//
// The recorders ask for no short latency, so the period at which the server
// takes sound from the receiver is the one the receiver's own stream brings
// about ("auto"); on PipeWire --period forces another on the whole graph,
// as a desktop's other programs can.
//
// --sink-latency-ms plays into a pipe sink whose FIFO a reader drains at a
// sound card's pace, holding that much: a headset's own latency. The
// loopback then plays into another such sink. --drift-ppm brings the band
// in through a pipe source fed that many parts per million faster than the
// system's clock (slower, negative), as a front end on a card of its own.
//
// Usage: vorlix-soak [--minutes N] [--server pulseaudio|pipewire]
//                    [--period auto|FRAMES] [--sink-latency-ms MS]
//                    [--drift-ppm PPM] [--out DIR]
//                    VORLIX_SSB VORLIX_BAND RECEIVE_HEADLESS
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "paced_pipe.h"
#include "private_sound_server.h"
#include "receiver/dsp.h"
#include "sound_analysis.h"
#include "support/stall_watch.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;

constexpr int16_t kTuning = 1000;
constexpr size_t kQuietWindowMs = 20;
using test::kQuietWindowFrames;

struct Options {
    double minutes = 10;
    test::ServerKind server = test::ServerKind::kPulseAudio;
    int period = 0;            // frames; 0: the receiver's own
    double sinkLatencyMs = 0;  // 0: a plain null sink
    double driftPpm = 0;       // 0: the band from a null sink's monitor
    fs::path out = "soak";
    std::string ssb, band, receiveHeadless;
};

std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) {
            o.minutes = std::atof(argv[++i]);
        } else if (a == "--server" && i + 1 < argc) {
            const std::string s = argv[++i];
            if (s != "pulseaudio" && s != "pipewire") return std::nullopt;
            o.server = s == "pipewire" ? test::ServerKind::kPipeWire : test::ServerKind::kPulseAudio;
        } else if (a == "--period" && i + 1 < argc) {
            const std::string p = argv[++i];
            if (p != "auto") {
                o.period = std::atoi(p.c_str());
                if (o.period <= 0 || std::to_string(o.period) != p) return std::nullopt;
            }
        } else if (a == "--sink-latency-ms" && i + 1 < argc) {
            o.sinkLatencyMs = std::atof(argv[++i]);
            if (o.sinkLatencyMs < 0 || o.sinkLatencyMs > 1000) return std::nullopt;
        } else if (a == "--drift-ppm" && i + 1 < argc) {
            o.driftPpm = std::atof(argv[++i]);
            if (std::abs(o.driftPpm) > 5000) return std::nullopt;
        } else if (a == "--out" && i + 1 < argc) {
            o.out = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 3 || o.minutes <= 0) return std::nullopt;
    // PulseAudio's sinks know no forced period: its row is its own fragments.
    if (o.period != 0 && o.server != test::ServerKind::kPipeWire) return std::nullopt;
    o.ssb = rest[0], o.band = rest[1], o.receiveHeadless = rest[2];
    return o;
}

int Run(const std::vector<std::string>& argv, const fs::path& log, double seconds) {
    test::ChildProcess child(argv, log.string());
    if (!child.Wait(seconds)) return -1;
    return WIFEXITED(child.ExitStatus()) ? WEXITSTATUS(child.ExitStatus()) : -1;
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t CountLines(const std::string& text, const std::string& needle, const std::string& alsoNeeded = "") {
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos &&
            (alsoNeeded.empty() || line.find(alsoNeeded) != std::string::npos)) {
            ++count;
        }
    }
    return count;
}

// The quiet 20 ms windows of the left channel, leaving out the first and
// last half second.
test::Quiet QuietWindows(const fs::path& wav) {
    if (!fs::exists(wav)) return {};
    const test::Sound sound = test::ReadSound(wav.string());
    std::vector<double> left(sound.samples.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = sound.samples[2 * i];
    if (left.size() < 48000) return {};
    return test::QuietWindows(left, 24000, left.size() - 24000);
}

size_t Windows(const fs::path& wav) {
    if (!fs::exists(wav)) return 0;
    const test::Sound sound = test::ReadSound(wav.string());
    const size_t frames = sound.samples.size() / 2;
    return frames > 48000 ? (frames - 48000) / kQuietWindowFrames : 0;
}

size_t ChannelMismatches(const fs::path& wav) {
    const test::Sound sound = test::ReadSound(wav.string());
    size_t n = 0;
    for (size_t i = 0; i + 1 < sound.samples.size(); i += 2) n += sound.samples[i] != sound.samples[i + 1];
    return n;
}

// The receiver's process.
std::optional<pid_t> FindProcess(const std::string& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        std::getline(in, first, '\0');
        if (first == program) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The CPU time so far of the process or thread whose stat file this is.
double CpuSeconds(const fs::path& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // utime and stime are fields 14 and 15 of the whole line.
    if (f.size() < 13) return 0;
    return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Where the receiver's time goes, thread by thread: the CPU time each
// used and how often each slept and was woken (the context switches it
// asked for). A thread's counts live only as long as the thread, so the
// threads are looked at now and then and each one's own growth is summed;
// one started since the first look counts from 0.
class ThreadAccount {
public:
    struct Thread {
        std::string name;
        double firstCpu = 0, lastCpu = 0;  // seconds
        long long firstWakeups = 0, lastWakeups = 0;
    };

    void Look(pid_t pid) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            const std::string tid = task.path().filename().string();
            long long wakeups = 0;
            std::ifstream status(task.path() / "status");
            std::string name;
            for (std::string key; status >> key;) {
                if (key == "Name:") status >> name;
                if (key == "voluntary_ctxt_switches:") status >> wakeups;
            }
            const double cpu = CpuSeconds(task.path() / "stat");
            const auto [at, added] = threads_.try_emplace(tid);
            Thread& thread = at->second;
            if (added) {
                thread.name = name;
                thread.firstCpu = first_ ? cpu : 0;
                thread.firstWakeups = first_ ? wakeups : 0;
            }
            thread.lastCpu = cpu;
            thread.lastWakeups = wakeups;
        }
        first_ = false;
    }
    // Percent of one core used by the threads of this name.
    double Percent(const std::string& name, double seconds) const {
        double used = 0;
        for (const auto& [tid, t] : threads_) {
            if (t.name == name) used += t.lastCpu - t.firstCpu;
        }
        return seconds > 0 ? 100 * used / seconds : 0.0;
    }
    long long Wakeups() const {
        long long total = 0;
        for (const auto& [tid, t] : threads_) total += t.lastWakeups - t.firstWakeups;
        return total;
    }
    // "name: CPU %, wake-ups/s" for each thread that did anything.
    std::string Text(double seconds) const {
        std::string text;
        char line[160];
        for (const auto& [tid, t] : threads_) {
            if (t.lastCpu == t.firstCpu && t.lastWakeups == t.firstWakeups) continue;
            std::snprintf(line, sizeof line, "  thread %-16s %6.2f %% of one core, %5.0f wake-ups per second\n",
                          t.name.c_str(), 100 * (t.lastCpu - t.firstCpu) / seconds,
                          static_cast<double>(t.lastWakeups - t.firstWakeups) / seconds);
            text += line;
        }
        return text;
    }

private:
    bool first_ = true;
    std::map<std::string, Thread> threads_;  // by thread id
};

// What the receiver said of its output, once a second or so.
struct OutputAccount {
    std::vector<double> leadMs, offKeptMs, sinkMs, delayMs;
    std::string drift = "unknown";
    unsigned rate = 0;

    static double Median(std::vector<double> v) {
        if (v.empty()) return NAN;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    static double Widest(const std::vector<double>& v) {
        double w = 0;
        for (const double x : v) w = std::max(w, std::abs(x));
        return w;
    }
    std::string Text() const {
        char line[300];
        std::snprintf(
            line, sizeof line,
            "output                    lead %.1f ms (median; within %.1f ms of where it was kept), sink "
            "latency %.1f ms, delay to the ear %.1f ms (medians); drift told %s ppm, rate %u Hz at the end\n",
            Median(leadMs), Widest(offKeptMs), Median(sinkMs), Median(delayMs), drift.c_str(), rate);
        return line;
    }
    // "delay | drift | lead off" cells.
    std::string Row() const {
        char cells[120];
        std::snprintf(cells, sizeof cells, "%.0f ms | %s ppm | %.1f ms", Median(delayMs), drift.c_str(),
                      Widest(offKeptMs));
        return cells;
    }
};

OutputAccount AccountOfOutput(const std::string& log) {
    OutputAccount a;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        double lead = 0, sink = 0, delay = 0;
        char kept[32] = {}, drift[32] = {};
        unsigned rate = 0;
        if (std::sscanf(line.c_str(),
                        "Output: lead %lf ms (kept at %31s ms), sink latency %lf ms, delay to the ear %lf ms, "
                        "drift %31s ppm, rate %u Hz",
                        &lead, kept, &sink, &delay, drift, &rate) != 6) {
            continue;
        }
        a.leadMs.push_back(lead);
        if (std::string(kept) != "unknown") a.offKeptMs.push_back(lead - std::atof(kept));
        a.sinkMs.push_back(sink);
        a.delayMs.push_back(delay);
        a.drift = drift;
        a.rate = rate;
    }
    return a;
}

int Soak(const Options& o) {
    fs::create_directories(o.out);
    const fs::path out = fs::absolute(o.out);
    // A recording left from an earlier soak would pass for this one's.
    fs::remove_all(out / "receiver");
    fs::remove(out / "baseline.wav");
    const double seconds = o.minutes * 60;
    const std::string kind = test::KindName(o.server);
    const std::string period = o.period == 0 ? "auto" : std::to_string(o.period);
    std::printf("soak: %.1f minutes on %s, period %s, results in %s\n", o.minutes, kind.c_str(), period.c_str(),
                out.c_str());

    test::PrivateSoundServer server(o.server, /*logUnderruns=*/true);
    if (!server.Start()) {
        std::fprintf(stderr, "soak: the %s server did not start\n%s", kind.c_str(), server.Log().c_str());
        return 1;
    }
    if (o.period != 0 && !server.ForcePeriod(o.period)) {
        std::fprintf(stderr, "soak: the server refused the period %d\n%s", o.period, server.Log().c_str());
        return 1;
    }
    const fs::path dir = server.Folder();
    server.AddSink("loop");
    // A headset: the receiver's output, and the loopback's, each into a
    // pipe sink drained at a card's pace that holds the sink latency.
    const bool headset = o.sinkLatencyMs > 0;
    std::optional<test::PacedPipeReader> ear, loopEar;
    if (headset) {
        const fs::path earFifo = server.AddPipeSink("headset"), loopFifo = server.AddPipeSink("loophead");
        if (earFifo.empty() || loopFifo.empty() || !server.Pactl({"set-default-sink", "headset"})) {
            std::fprintf(stderr, "soak: the pipe sinks could not be made\n%s", server.Log().c_str());
            return 1;
        }
        const int pipeBytes = static_cast<int>(o.sinkLatencyMs * 48) * 4;
        ear.emplace(earFifo, pipeBytes, "/dev/null");
        loopEar.emplace(loopFifo, pipeBytes, "/dev/null");
        if (!ear->Error().empty() || !loopEar->Error().empty()) {
            std::fprintf(stderr, "soak: %s%s\n", ear->Error().c_str(), loopEar->Error().c_str());
            return 1;
        }
    }
    // A pipe sink with nothing to play writes nothing, and its monitor stays
    // silent: the recorders that wait for it would wait for ever. A plain
    // client's silence keeps it running, as a desktop's other programs do.
    std::optional<test::ChildProcess> keeper;
    if (headset) {
        keeper.emplace(std::vector<std::string>{"pacat", "--playback", "--device=headset", "--raw",
                                                "--latency-msec=100", "/dev/zero"},
                       (dir / "keeper.log").string());
    }
    const std::string speaker = headset ? "headset" : "speaker";
    const std::string loopSink = headset ? "loophead" : "loop";

    // A steady station: a 1 kHz tone at -12 dB, a little noise.
    const std::string station = std::to_string(CarrierHz(kTuning)) + ":tone=1000@-12";
    if (Run({o.band, "--station", station, "--noise", "-70", "--duration", std::to_string(seconds + 60),
             (dir / "band.wav").string()},
            dir / "band.log", 600) != 0) {
        std::fprintf(stderr, "soak: making the band failed\n%s", Contents(dir / "band.log").c_str());
        return 1;
    }

    // Two clocks: the band comes in through a pipe source fed at its own
    // pace, looping the band's recording.
    std::optional<test::PacedPipeWriter> front;
    std::string bandSource = "band.monitor";
    if (o.driftPpm != 0) {
        const fs::path frontFifo = server.AddPipeSource("frontend");
        auto band =
            std::make_shared<const std::vector<int16_t>>(test::ReadSound((dir / "band.wav").string()).samples);
        if (frontFifo.empty() || band->size() < 2) {
            std::fprintf(stderr, "soak: the pipe source could not be made\n%s", server.Log().c_str());
            return 1;
        }
        front.emplace(frontFifo, o.driftPpm, [band](long first, int frames) {
            std::vector<int16_t> iq(2 * static_cast<size_t>(frames));
            const size_t loop = band->size() / 2;
            for (size_t i = 0; i < iq.size() / 2; ++i) {
                const size_t at = (static_cast<size_t>(first) + i) % loop;
                iq[2 * i] = (*band)[2 * at];
                iq[2 * i + 1] = (*band)[2 * at + 1];
            }
            return iq;
        });
        if (!front->Error().empty()) {
            std::fprintf(stderr, "soak: %s\n", front->Error().c_str());
            return 1;
        }
        bandSource = "frontend";
        setenv("BAND_SOURCE", "frontend", 1);
        setenv("VORLIX_MATCH_CLOCKS", "1", 1);
    }

    // The other core is busy, and this process watches the machine's stalls.
    test::ChildProcess spinner({"sh", "-c", "while :; do :; done"}, (dir / "spinner.log").string());
    test::StallWatch stalls;

    // The baseline: the band looped back through the same server with
    // 100 ms in hand, recorded from a sink of its own.
    test::ChildProcess loopback(
        {"sh", "-c",
         "parec --device=" + bandSource +
             " --latency-msec=100 --raw --rate=48000 --channels=2 --format=s16le | "
             "pacat --device=" +
             loopSink + " --latency-msec=100 --raw --rate=48000 --channels=2 --format=s16le"},
        (dir / "loopback.log").string());
    std::optional<test::ChildProcess> baseline;

    setenv("VORLIX_LOOP_TIME", "1", 1);
    setenv("SPEAKER_MONITOR", (speaker + ".monitor").c_str(), 1);
    // A recorder that asks for a short latency makes the server run the
    // whole graph at that period: the receiver is measured beside ones that
    // ask for more than any period the server runs at.
    setenv("WARM_UP_MSEC", "200", 1);
    test::ChildProcess receiver({o.receiveHeadless, o.ssb, (dir / "band.wav").string(), std::to_string(kTuning),
                                 std::to_string(static_cast<int>(seconds)), (out / "receiver").string()},
                                (out / "receive-headless.log").string());

    // CPU time from when recording begins to when it ends.
    const fs::path heard = out / "receiver" / "heard.wav";
    std::optional<pid_t> pid;
    double cpuStart = 0;
    ThreadAccount threads;
    auto recordStart = std::chrono::steady_clock::now();
    while (receiver.Running()) {
        if (!pid) pid = FindProcess(o.ssb);
        if (pid && !baseline && fs::exists(heard) && fs::file_size(heard) > 4096) {
            cpuStart = CpuSeconds("/proc/" + std::to_string(*pid) + "/stat");
            threads.Look(*pid);
            recordStart = std::chrono::steady_clock::now();
            baseline.emplace(
                std::vector<std::string>{"parecord", "--device=" + loopSink + ".monitor", "--latency-msec=200",
                                         "--rate=48000", "--channels=2", "--format=s16le", "--file-format=wav",
                                         (out / "baseline.wav").string()},
                (dir / "baseline.log").string());
            const auto until = recordStart + std::chrono::duration<double>(seconds - 0.5);
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                threads.Look(*pid);
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double cpuEnd = pid ? CpuSeconds("/proc/" + std::to_string(*pid) + "/stat") : 0;
    const double cpuWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart).count();
    if (baseline) baseline->Stop();
    const bool finished = receiver.Wait(seconds + 120);
    const int status = WIFEXITED(receiver.ExitStatus()) ? WEXITSTATUS(receiver.ExitStatus()) : -1;
    const std::vector<double> stallMs = stalls.Stop();
    loopback.Stop();
    if (keeper) keeper->Stop();
    spinner.Stop();
    server.Stop();

    const std::string receiverLog = Contents(out / "receiver" / "receive.log");
    const std::string serverLog = server.Log();
    std::ofstream(out / "server.log") << serverLog;
    const auto over = [&](double ms) {
        return std::count_if(stallMs.begin(), stallMs.end(), [ms](double s) { return s >= ms; });
    };
    const size_t underruns = o.server == test::ServerKind::kPipeWire
                                 ? CountLines(serverLog, "underrun", "Vorlix")
                                 : CountLines(serverLog, "Implicit underrun of 'Vorlix output'");
    const size_t baselineUnderruns = o.server == test::ServerKind::kPipeWire
                                         ? CountLines(serverLog, "underrun", "pacat")
                                         : CountLines(serverLog, "Implicit underrun of 'pacat");

    std::ostringstream report;
    report << "soak on " << kind << ", period " << period << ", " << o.minutes
           << " min with the other core busy";
    if (headset) report << ", a sink holding " << o.sinkLatencyMs << " ms";
    if (o.driftPpm != 0) report << ", capture " << o.driftPpm << " ppm off playback's clock";
    report << "\n";
    if (!finished || status != 0)
        report << "receiver run FAILED (status " << status << "): see " << out.string() << "\n";
    report << "                          receiver    loopback (100 ms)\n";
    char line[200];
    std::snprintf(line, sizeof line, "20 ms windows             %8zu    %8zu\n", Windows(heard),
                  Windows(out / "baseline.wav"));
    report << line;
    const test::Quiet quiet = QuietWindows(heard);
    const test::Quiet baselineQuiet = QuietWindows(out / "baseline.wav");
    std::snprintf(line, sizeof line, "quiet 20 ms windows       %8zu    %8zu\n", quiet.quiet,
                  baselineQuiet.quiet);
    report << line;
    std::snprintf(line, sizeof line, "gaps (quiet runs)         %8zu    %8zu\n", quiet.gaps,
                  baselineQuiet.gaps);
    report << line;
    std::snprintf(line, sizeof line, "longest gap, ms           %8zu    %8zu\n", quiet.longest * kQuietWindowMs,
                  baselineQuiet.longest * kQuietWindowMs);
    report << line;
    std::snprintf(line, sizeof line, "server underruns          %8zu    %8zu\n", underruns, baselineUnderruns);
    report << line;
    const size_t restarts = CountLines(receiverLog, "Overlap restart");
    std::snprintf(line, sizeof line, "overlap restarts          %8zu   (the first is the start)\n", restarts);
    report << line;
    const OutputAccount output = AccountOfOutput(receiverLog);
    report << output.Text();
    std::snprintf(line, sizeof line, "frames with L != R        %8zu\n",
                  fs::exists(heard) ? ChannelMismatches(heard) : 0);
    report << line;
    const double cpuPercent = cpuWall > 0 ? 100 * (cpuEnd - cpuStart) / cpuWall : 0.0;
    std::snprintf(line, sizeof line, "receiver CPU              %7.2f %% of one core (%.1f s in %.0f s)\n",
                  cpuPercent, cpuEnd - cpuStart, cpuWall);
    report << line;
    const double wakeupsPerSecond = cpuWall > 0 ? static_cast<double>(threads.Wakeups()) / cpuWall : 0.0;
    std::snprintf(line, sizeof line, "receiver wake-ups         %7.0f per second, all threads\n",
                  wakeupsPerSecond);
    report << line << threads.Text(cpuWall);
    std::snprintf(line, sizeof line,
                  "machine stalls (2 ms sleeper): %ld over 20 ms, %ld over 50 ms, longest %.0f ms\n", over(20),
                  over(50), stallMs.empty() ? 0.0 : *std::max_element(stallMs.begin(), stallMs.end()));
    report << line;
    std::cout << report.str();
    std::ofstream(out / "report.txt") << report.str();

    // The row of the table by period that scripts/soak prints.
    const std::string name = kind + (o.server == test::ServerKind::kPulseAudio ? ", its own fragments"
                                     : o.period == 0                           ? ", the receiver's own"
                                                                               : " " + period);
    std::string devices;
    if (headset) devices += ", sink " + std::to_string(std::lround(o.sinkLatencyMs)) + " ms";
    if (o.driftPpm != 0) devices += ", capture " + std::to_string(std::lround(o.driftPpm)) + " ppm";
    // The window's thread bears the program's name.
    const std::string windowThread = fs::path(o.ssb).filename().string().substr(0, 15);
    std::snprintf(line, sizeof line,
                  "| %s%s%s | %g | %zu | %zu / %zu | %ld | %.2f %% (window %.2f, sound %.2f) | %.0f | %s |\n",
                  name.c_str(), devices.c_str(), !finished || status != 0 ? " (run FAILED)" : "", o.minutes,
                  restarts, quiet.quiet, baselineQuiet.quiet, over(20), cpuPercent,
                  threads.Percent(windowThread, cpuWall), threads.Percent("vorlix-sound", cpuWall),
                  wakeupsPerSecond, output.Row().c_str());
    std::ofstream(out / "row.md") << line;
    return 0;
}

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
    const auto options = vorlix::Parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: vorlix-soak [--minutes N] [--server pulseaudio|pipewire] [--period auto|FRAMES] "
                     "[--sink-latency-ms MS] [--drift-ppm PPM] [--out DIR] VORLIX_SSB VORLIX_BAND "
                     "RECEIVE_HEADLESS\n"
                     "(a period in frames is forced on PipeWire only)\n");
        return 2;
    }
    return vorlix::Soak(*options);
}
