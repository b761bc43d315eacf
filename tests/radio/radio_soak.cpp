// vorlix-radio-soak MINUTES: the radio follower against each way a radio
// link misbehaves, MINUTES each, as scripts/radio-soak runs it by hand: a
// row a case with the follower's share of a core, the connections it made
// a second, how its memory grew after the first ten seconds, what it
// reported and how long stopping took. The server runs in a child process
// forked before any thread, so that what is measured is the follower's.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "misbehaving_rigctld.h"
#include "radio/rig_follower.h"

namespace {

using vorlix::test::MisbehavingRigctld;
using Clock = std::chrono::steady_clock;

struct Shared {
    std::atomic<int> port;
    std::atomic<int> connections;
    std::atomic<int> stop;
};

long ResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One case in a child of its own, so that every case starts single-threaded.
int Run(const char* what, MisbehavingRigctld::Mode mode, const std::string& answer, double seconds) {
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return 1;
    new (shared) Shared{};
    const pid_t server = fork();
    if (server == 0) {
        MisbehavingRigctld rigctld;
        rigctld.Answer(mode, answer);
        shared->port = std::stoi(rigctld.Port().substr(rigctld.Port().rfind(':') + 1));
        while (shared->stop == 0) {
            shared->connections = rigctld.Connections();
            usleep(10000);
        }
        _exit(0);
    }
    while (shared->port == 0) usleep(1000);
    std::atomic<int> reports{0};
    const double cpu0 = CpuSeconds();
    auto follower = std::make_unique<vorlix::radio::RigFollower>(
        vorlix::radio::RigSettings{.model = 2, .port = "127.0.0.1:" + std::to_string(shared->port.load())},
        [&](const vorlix::radio::RigReport&) { ++reports; });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long rss0 = ResidentKb();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 10));
    const long rss1 = ResidentKb();
    const int connections = shared->connections;
    const auto start = Clock::now();
    follower.reset();
    const double stop = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    shared->stop = 1;
    waitpid(server, nullptr, 0);
    std::printf("| %s | %.2f %% | %.2f | %+ld KB | %d | %.3f s |\n", what, 100 * cpu / seconds,
                connections / seconds, rss1 - rss0, reports.load(), stop);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    if (!(minutes * 60 > 10)) {
        std::fprintf(stderr, "usage: vorlix-radio-soak MINUTES (more than 10 s)\n");
        return 2;
    }
    struct Case {
        const char* what;
        MisbehavingRigctld::Mode mode;
        const char* answer;
    };
    const Case cases[] = {
        {"a flood without a line end", MisbehavingRigctld::Mode::kFlood, ""},
        {"answers 1.5 s late", MisbehavingRigctld::Mode::kSlow, "7053000"},
        {"answers RPRT -1", MisbehavingRigctld::Mode::kAnswer, "RPRT -1"},
        {"answers words", MisbehavingRigctld::Mode::kAnswer, "hello there"},
        {"answers 1e30", MisbehavingRigctld::Mode::kAnswer, "1e30"},
        {"answers 7053000", MisbehavingRigctld::Mode::kAnswer, "7053000"},
    };
    std::printf(
        "| the radio | follower CPU (one core) | connections per second | memory after the first 10 s | "
        "reports | stopping |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const Case& c : cases) {
        const pid_t child = fork();
        if (child == 0) _exit(Run(c.what, c.mode, c.answer, minutes * 60));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("| %s | run FAILED | | | | |\n", c.what);
    }
    return 0;
}
