// The receiver on a real PulseAudio server of the test's own: a complex
// tone played into the "band" sink is captured from its monitor, streamed
// through the receiver and played to the "speaker" sink, whose monitor is
// recorded and checked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio/logging_sound.h"
#include "audio/pulse_sound.h"
#include "audio/streaming.h"
#include "child_process.h"
#include "private_pulse_server.h"
#include "sound_analysis.h"
#include "stall_watch.h"
#include "support/signals.h"

namespace vorlix {
namespace {

constexpr int16_t kTuning = 1000;
constexpr double kToneHz = CarrierHz(kTuning) - 1000;  // heard as 1 kHz
constexpr double kLoud = 8000, kQuiet = 4000;          // the input halves at kStepSeconds
constexpr double kStepSeconds = 3.0;
constexpr double kInputSeconds = 8.0;
constexpr double kRunSeconds = 5.0;
// What the chain makes of a complex tone of amplitude A: A/32768*10000*sqrt 2.
const double kHeardLoud = kLoud / 32768 * 10000 * std::sqrt(2.0);
const double kHeardQuiet = kQuiet / 32768 * 10000 * std::sqrt(2.0);

class QtPoster : public EventPoster {
public:
    void Post(std::function<void()> work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

// The window's part, on a Qt event loop without widgets.
class TestWindow : public WindowServices, public DirectXEvent8 {
public:
    TestWindow(ReceiverState& st, std::shared_ptr<OperationLog> log)
        : st_(st), log_(std::move(log)), streaming(st, *this) {}

    std::shared_ptr<SoundRoot> CreateSoundRoot() override {
        return WrapWithLog(CreatePulseSoundRoot(poster_, "Vorlix SSB test"), log_);
    }
    intptr_t NativeHandle() override { return 0; }
    DirectXEvent8& CallbackTarget() override { return *this; }
    void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
    void EndProgram() override { ended = true; }
    double ClockSeconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    int16_t TuningPosition() override { return kTuning; }
    void SpectrumReady(std::span<const float, kTransformSize>) override {}
    void ShowMessage(std::string_view, std::string_view text) override {
        messages.emplace_back(text);
    }
    void DirectXEvent8_DXCallback(int32_t eventid) override {
        streaming.DirectXEvent8_DXCallback(eventid);
        cycleSeconds.push_back(st_.tEnd - st_.tStart);
    }

    // Runs the event loop for a while.
    static void Run(double seconds) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                           &QCoreApplication::quit);
        QCoreApplication::exec();
    }

private:
    ReceiverState& st_;
    std::shared_ptr<OperationLog> log_;
    QtPoster poster_;

public:
    Streaming streaming;
    std::vector<std::string> messages;
    bool ended = false;
    std::vector<double> cycleSeconds;
};

std::vector<std::string> RawArgs(std::vector<std::string> args) {
    for (const char* a : {"--raw", "--rate=48000", "--channels=2", "--format=s16le"}) args.emplace_back(a);
    return args;
}

std::vector<int16_t> ReadRaw(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class PulseServerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test::OnPath("pulseaudio")) {
            GTEST_SKIP() << "no pulseaudio program on PATH: the sound-server test needs the "
                            "pulseaudio and pulseaudio-utils packages";
        }
        server_ = std::make_unique<test::PrivatePulseServer>();
        ASSERT_TRUE(server_->Start()) << server_->Log();
        static int argc = 1;
        static char name[] = "pulse_server_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc, argv);
        window_ = std::make_unique<TestWindow>(*state_, log_);
    }
    void TearDown() override {
        window_.reset();
        for (auto& child : children_) EXPECT_TRUE(child->Stop()) << "pid " << child->Pid() << " had to be killed";
        children_.clear();
        if (server_) {
            const auto folder = server_->Folder();
            server_.reset();
            EXPECT_FALSE(std::filesystem::exists(folder));
            EXPECT_EQ(test::ProcessesMentioning(folder.string()), 0u) << "a process was left behind";
        }
    }
    std::filesystem::path File(const char* name) const { return server_->Folder() / name; }
    // An idle null sink renders in blocks of two seconds, and a stream that
    // asks for less is served only from the end of the current block. Two
    // recorders that stay ask for 10 ms; once the sinks work in such small
    // blocks, every later stream starts at once, as on a sound card.
    void WarmUp() {
        for (const char* device : {"--device=speaker.monitor", "--device=band.monitor"}) {
            Start(RawArgs({"pacat", "--record", device, "--latency-msec=10", "/dev/null"}));
        }
        TestWindow::Run(2.2);
    }
    test::ChildProcess* Start(const std::vector<std::string>& argv) {
        children_.push_back(std::make_unique<test::ChildProcess>(argv, File("children.log").string()));
        return children_.back().get();
    }

    std::unique_ptr<test::PrivatePulseServer> server_;
    std::unique_ptr<QCoreApplication> app_;
    std::shared_ptr<OperationLog> log_ = std::make_shared<OperationLog>();
    std::unique_ptr<ReceiverState> state_ = std::make_unique<ReceiverState>();
    std::unique_ptr<TestWindow> window_;
    std::vector<std::unique_ptr<test::ChildProcess>> children_;
};

TEST_F(PulseServerTest, ToneGoesThroughTheReceiverAndOut) {
    {
        const auto frames = static_cast<int>(kInputSeconds * test::kRate);
        const int loudFrames = static_cast<int>(kStepSeconds * test::kRate);
        auto iq = test::ComplexTone(kToneHz, kLoud, loudFrames);
        const auto quiet = test::ComplexTone(kToneHz, kQuiet, frames - loudFrames, loudFrames);
        iq.insert(iq.end(), quiet.begin(), quiet.end());
        std::ofstream(File("band.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * 2));
    }
    TestWindow& window = *window_;
    ReceiverState& st = *state_;
    WarmUp();
    auto* heard = Start(RawArgs({"pacat", "--record", "--device=speaker.monitor", "--latency-msec=10",
                                 File("speaker.raw").string()}));
    auto* band = Start(RawArgs({"pacat", "--record", "--device=band.monitor", "--latency-msec=10",
                                File("band-heard.raw").string()}));
    TestWindow::Run(0.3);
    ASSERT_TRUE(window.streaming.CreateDevices());
    ASSERT_TRUE(window.streaming.SetEvents());
    test::StallWatch stalls;
    window.streaming.On();
    // The player keeps plenty in hand, so that the band's sound has no gaps.
    auto* player = Start(RawArgs({"pacat", "--playback", "--device=band", "--latency-msec=300",
                                  File("band.raw").string()}));
    TestWindow::Run(kRunSeconds);
    window.streaming.Off();
    const std::vector<double> stallMs = stalls.Stop();
    TestWindow::Run(0.5);
    window.streaming.ShutDown();

    EXPECT_TRUE(window.messages.empty()) << window.messages.front();
    EXPECT_FALSE(window.ended);
    EXPECT_FALSE(st.dxMain || st.dsOut || st.dscIn || st.dsbOut || st.dscbIn);
    EXPECT_TRUE(player->Stop());
    EXPECT_TRUE(heard->Stop());
    EXPECT_TRUE(band->Stop());
    EXPECT_TRUE(server_->Stop()) << "the server had to be killed";

    // This machine's own hiccups: the test process could not run for so long.
    const double longestStall = stallMs.empty() ? 0.0 : *std::max_element(stallMs.begin(), stallMs.end());
    const auto stallsOver = [&](double ms) {
        return static_cast<size_t>(std::count_if(stallMs.begin(), stallMs.end(), [ms](double s) { return s >= ms; }));
    };

    // What came out of the speaker, and what went into the band.
    const std::vector<int16_t> out = ReadRaw(File("speaker.raw"));
    const std::vector<double> left = test::Channel(out, 0), right = test::Channel(out, 1);
    EXPECT_EQ(left, right) << "both channels carry the same sample";
    const std::vector<int16_t> in = ReadRaw(File("band-heard.raw"));
    const test::Heard input(test::Channel(in, 0), kLoud), output(left, kHeardLoud);
    ASSERT_TRUE(input.onset && output.onset) << "no tone in the band or from the speaker";
    const double heardSeconds = static_cast<double>(output.end - *output.onset) * test::kWindowSeconds;
    // Sound from shortly after On until Off, allowing for a slow start.
    EXPECT_GT(heardSeconds, kRunSeconds - 1.0);

    // The delay: the lag at which the speaker's level follows the band's
    // best (tone onset, the step down, any hiccup of either). The two
    // recorders started a few ms apart, so it is good to a few ms.
    const std::optional<int> lag = test::BestLag(input, output, 100);
    ASSERT_TRUE(lag) << "the speaker does not follow the band";
    const double delayMs = *lag * test::kWindowSeconds * 1000;
    EXPECT_GT(delayMs, 40);
    EXPECT_LT(delayMs, 400);

    // A tone of 1 kHz at its level on both channels, before the step.
    for (const auto* channel : {&left, &right}) {
        const test::ToneLevel level =
            test::MedianToneLevel(*channel, 1000, *output.onset + 20, output.StepWindow() - 20);
        EXPECT_NEAR(level.amplitude, kHeardLoud, 0.05 * kHeardLoud);
        EXPECT_GT(level.purity, 0.95) << "mostly that one tone";
    }

    // No silent gap from the start of playback to Off where the band had
    // sound, but for what this machine's stalls explain: when the sound
    // server or this process cannot run, the 20 ms the server holds run dry.
    // Gaps that come from the program itself would add up beyond them.
    const std::vector<test::Gap> gaps = test::Gaps(input, output, *lag, 0.5);
    double longestGap = 0, allGaps = 0;
    for (const auto& g : gaps) longestGap = std::max(longestGap, g.ms), allGaps += g.ms;
    const double allStalls = std::accumulate(stallMs.begin(), stallMs.end(), 0.0);
    if (!gaps.empty()) {
        EXPECT_LE(allGaps, allStalls + 50) << gaps.size() << " gaps, the first at " << gaps.front().atMs
                                           << " ms, the longest " << longestGap << " ms";
        std::printf("note: %zu gaps in the sound, %.0f ms in all, the longest %.0f ms; this machine "
                    "stalled for %.0f ms in all, up to %.0f ms at once\n",
                    gaps.size(), allGaps, longestGap, allStalls, longestStall);
    }

    // Restarts after an overlap: every SetCurrentPosition after the first.
    // One may come from a busy machine, more only after long stalls.
    const size_t restarts = log_->Count("OutputBuffer.SetCurrentPosition") - 1;
    EXPECT_LE(restarts, 1 + stallsOver(40)) << "playback restarted " << restarts << " times";
    if (restarts > 0) {
        std::printf("note: playback restarted %zu times after a cursor overlap; this machine "
                    "stalled for up to %.0f ms\n", restarts, longestStall);
    }

    std::vector<double> cycles = window.cycleSeconds;
    std::sort(cycles.begin(), cycles.end());
    const double meanMs = std::accumulate(cycles.begin(), cycles.end(), 0.0) /
                          static_cast<double>(cycles.size()) * 1000;
    std::printf("input-to-output delay: about %.0f ms; %zu cycles: %.3f ms median, %.3f ms mean, "
                "%.3f ms longest; %zu overlap restarts; %zu stalls of 15 ms or more; heard %.2f s\n",
                delayMs, cycles.size(), cycles[cycles.size() / 2] * 1000, meanMs,
                cycles.back() * 1000, restarts, stallsOver(15), heardSeconds);
}

// When the server goes away while streaming: one message, streaming stops,
// On reports it again, and closing still works, all without hanging.
TEST_F(PulseServerTest, ServerGoingAwayStopsStreamingWithOneMessage) {
    TestWindow& window = *window_;
    WarmUp();
    ASSERT_TRUE(window.streaming.CreateDevices());
    ASSERT_TRUE(window.streaming.SetEvents());
    window.streaming.On();
    TestWindow::Run(0.5);
    ASSERT_GT(window.cycleSeconds.size(), 5u);
    ASSERT_TRUE(window.messages.empty());

    const auto killed = std::chrono::steady_clock::now();
    server_->Stop();
    TestWindow::Run(0.5);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find("Sound streaming stopped: "), std::string::npos);
    EXPECT_NE(window.messages[0].find("lost the sound server"), std::string::npos) << window.messages[0];
    EXPECT_FALSE(state_->running);

    window.streaming.On();
    EXPECT_EQ(window.messages.size(), 2u);
    EXPECT_NE(window.messages[1].find("starting capture failed"), std::string::npos) << window.messages[1];
    window.streaming.ShutDown();
    EXPECT_FALSE(window.ended);
    for (const auto& m : window.messages) std::printf("message: %s\n", m.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));
}

// Without a server to reach, the devices cannot be opened: the one message,
// and the program ends.
TEST(PulseWithoutServerTest, DevicesCannotBeOpened) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-no-server-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "client.conf") << "autospawn = no\n";
    setenv("PULSE_CLIENTCONFIG", (folder / "client.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (folder / "nothing-here").string()).c_str(), 1);
    auto state = std::make_unique<ReceiverState>();
    auto log = std::make_shared<OperationLog>();
    TestWindow window(*state, log);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(window.streaming.CreateDevices());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], "Unable to start DirectSound. Check proper sound card installation");
    EXPECT_TRUE(window.ended);
    EXPECT_FALSE(state->dxMain || state->dsOut || state->dscIn);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorlix
