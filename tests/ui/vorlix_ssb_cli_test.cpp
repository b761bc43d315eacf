// vorlix-ssb as a user starts it from a terminal: its own options answered
// without a display, and the reason it gives when no sound server answers.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

const std::string kExe = VORLIX_SSB_EXE;

// No display of any kind: a program that made a window would fail.
void WithoutDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
}

TEST(VorlixSsbCli, HelpAndVersionNeedNoDisplayNorSound) {
    const test::ProgramResult help = test::RunProgram({kExe, "--help"}, WithoutDisplay);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: vorlix-ssb [--swap-iq] [Qt options]\n", 0), 0u) << help.out;
    for (const char* topic : {"--swap-iq", "mirrored", "PULSE_SOURCE", "PULSE_SINK",
                              "VORLIX_LOOP_TIME", "Exit status:", "Return"}) {
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    }
    const test::ProgramResult version = test::RunProgram({kExe, "--version"}, WithoutDisplay);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "vorlix-ssb " VORLIX_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(VorlixSsbCli, AnUnknownOptionIsACommandLineError) {
    const test::ProgramResult r = test::RunProgram({kExe, "--swap-qi", "-platform", "offscreen"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("vorlix-ssb: unknown option '--swap-qi' (see vorlix-ssb --help)"),
              std::string::npos)
        << r.err;
}

// Started where no sound server can be reached, the program shows its box
// (which waits for OK) and has already said why on stderr.
TEST(VorlixSsbCli, WithoutASoundServerStderrSaysWhy) {
    test::TempDir dir;
    std::ofstream(dir / "client.conf") << "autospawn = no\n";
    const std::string server = "unix:" + (dir / "nothing-here");
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
        setenv("PULSE_SERVER", server.c_str(), 1);
        execl(kExe.c_str(), kExe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errPipe[1]);
    const std::string advice = "pactl list short sources";
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (err.find(advice) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{errPipe[0], POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(errPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        err.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(errPipe[0]);

    EXPECT_NE(err.find("vorlix-ssb: Unable to start DirectSound. Check proper sound card installation\n"
                       "cannot connect to the sound server " + server + " (PULSE_SERVER): "
                       "Connection refused; no PipeWire or PulseAudio server seems to be running\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(advice), std::string::npos) << err;
    // It was still waiting for OK: the box had not gone away by itself.
    EXPECT_TRUE(WIFSIGNALED(status)) << err;
}

}  // namespace
}  // namespace vorlix
