// vorlix-ssb against a sound server of the test's own, PulseAudio or
// PipeWire: the devices it lists, a recording or playback device named
// that the server does not have, where stderr names the device, what chose
// it and the server's answer, and a start under a file size limit smaller
// than the sound library's shared memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "private_sound_server.h"
#include "stderr_until_said.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

class VorlixSsbServer : public testing::TestWithParam<test::ServerKind> {};

TEST_P(VorlixSsbServer, AMissingDeviceIsNamedWithWhatChoseIt) {
    const std::string missing = test::MissingFor(GetParam());
    if (!missing.empty()) GTEST_SKIP() << "needs a real server: " << missing;
    test::PrivateSoundServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Case {
        const char* variable;
        const char* reason;
    };
    for (const Case& c : {Case{"PULSE_SOURCE", "Root.CreateCaptureDevice: the sound server has no "
                                               "recording device named no-such-device, the one "
                                               "PULSE_SOURCE names; it answered: No such entity"},
                          Case{"PULSE_SINK", "Root.CreateOutputDevice: the sound server has no "
                                             "playback device named no-such-device, the one "
                                             "PULSE_SINK names; it answered: No such entity"}}) {
        const test::UntilSaid r = test::StderrUntilSaid(
            VORLIX_SSB_EXE, {{"QT_QPA_PLATFORM", "offscreen"}, {c.variable, "no-such-device"}}, "pavucontrol");
        EXPECT_NE(r.err.find("Check proper sound card installation\n" + std::string(c.reason) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.stillWaiting) << r.err;
    }
    // Named by an option, over what the environment says.
    for (const char* option : {"--source", "--sink"}) {
        const bool source = option == std::string("--source");
        const test::UntilSaid r = test::StderrUntilSaid(
            VORLIX_SSB_EXE,
            {{"QT_QPA_PLATFORM", "offscreen"}, {source ? "PULSE_SOURCE" : "PULSE_SINK", "band"}}, "pavucontrol",
            20, {option, "no-such-device"});
        EXPECT_NE(r.err.find(std::string("Check proper sound card installation\n") +
                             (source ? "Root.CreateCaptureDevice: the sound server has no recording"
                                     : "Root.CreateOutputDevice: the sound server has no playback") +
                             " device named no-such-device; it answered: No such entity\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.stillWaiting) << r.err;
    }
}

TEST_P(VorlixSsbServer, ListsTheDevicesWithTheNamesTheOptionsTake) {
    const std::string missing = test::MissingFor(GetParam());
    if (!missing.empty()) GTEST_SKIP() << "needs a real server: " << missing;
    test::PrivateSoundServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Log();
    const test::ProgramResult r = test::RunProgram({VORLIX_SSB_EXE, "--list-devices"}, [] {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each kind under its heading, the default marked; the sinks' monitors
    // are recording devices too. Descriptions are the server's own.
    const size_t sources = r.out.find("Recording devices, for --source NAME:\n");
    const size_t sinks = r.out.find("Playback devices, for --sink NAME:\n");
    ASSERT_EQ(sources, 0u) << r.out;
    ASSERT_NE(sinks, std::string::npos) << r.out;
    const auto line = [&](const std::string& name) {
        const size_t at = r.out.find("\n  " + name + " ");
        if (at == std::string::npos) return std::string();
        return r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    };
    for (const char* name : {"band.monitor", "speaker.monitor", "band", "speaker"}) {
        const std::string l = line(name);
        ASSERT_FALSE(l.empty()) << name << " in\n" << r.out;
        const bool isSource = std::string(name).ends_with(".monitor");
        EXPECT_EQ(r.out.find(l) < sinks, isSource) << name;
        EXPECT_EQ(l.ends_with(" (default)"),
                  name == std::string("band.monitor") || name == std::string("speaker"))
            << l;
    }
}

// A file size limit of a megabyte or less: the library's 64 MB of shared memory must not end
// the program by SIGXFSZ as it connects. It lists the devices, and the
// window opens and waits, its streams made on the server.
TEST_P(VorlixSsbServer, StartsUnderAFileSizeLimit) {
    const std::string missing = test::MissingFor(GetParam());
    if (!missing.empty()) GTEST_SKIP() << "needs a real server: " << missing;
    test::PrivateSoundServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Log();
    const auto limit = [] {
        const rlimit small{1024 * 1024, 1024 * 1024};
        setrlimit(RLIMIT_FSIZE, &small);
    };
    const test::ProgramResult listed = test::RunProgram({VORLIX_SSB_EXE, "--list-devices"}, limit);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("band.monitor"), std::string::npos) << listed.out;

    const std::filesystem::path log = server.Folder() / "vorlix-ssb.log";
    test::ChildProcess program(
        {"sh", "-c", "ulimit -f 1024 && QT_QPA_PLATFORM=offscreen exec \"$0\"", VORLIX_SSB_EXE}, log.string());
    // The capture stream is made before the window opens.
    const std::filesystem::path streams = server.Folder() / "source-outputs.txt";
    bool made = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!made && program.Running() && std::chrono::steady_clock::now() < until) {
        test::ChildProcess list({"sh", "-c", "pactl list short source-outputs > \"$0\"", streams.string()},
                                (server.Folder() / "pactl.log").string());
        list.Wait(5);
        std::ifstream in(streams);
        std::stringstream text;
        text << in.rdbuf();
        made = !text.str().empty();
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool running = program.Running();
    const auto said = [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(made) << "no capture stream on the server; the program said:\n" << said();
    ASSERT_TRUE(running) << "the program ended (status " << program.ExitStatus() << "); it said:\n" << said();
    EXPECT_TRUE(program.Stop()) << "it did not end on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Servers, VorlixSsbServer,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
