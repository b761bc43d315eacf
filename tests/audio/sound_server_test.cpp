// The receiver on real sound servers of the test's own, PulseAudio and
// PipeWire: a complex tone played into the "band" sink is captured from its
// monitor, streamed through the receiver and played to the "speaker" sink,
// whose monitor is recorded and checked. The other core is kept busy
// meanwhile, as a user's desktop would be.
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
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio/logging_sound.h"
#include "audio/pulse_sound.h"
#include "audio/streaming.h"
#include "child_process.h"
#include "private_sound_server.h"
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

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Queues work for the Qt thread, and notes when the sound thread did so: a
// capture notification comes late either because the server delivered the
// sound late or because this process could not take it.
class QtPoster : public EventPoster {
public:
    void Post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            times_.push_back(Now());
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
    std::vector<double> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> times_;
};

// The pauses between successive times beyond a block and a half, in ms.
std::vector<double> LatePauses(const std::vector<double>& times) {
    std::vector<double> late;
    for (size_t i = 1; i < times.size(); ++i) {
        const double ms = (times[i] - times[i - 1]) * 1000;
        if (ms > 64) late.push_back(ms);
    }
    return late;
}

std::string Text(const std::vector<double>& ms) {
    std::string text;
    for (const double m : ms) text += " " + std::to_string(static_cast<int>(m));
    return text.empty() ? " none" : text;
}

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
    double ClockSeconds() override { return Now(); }
    int16_t TuningPosition() override { return kTuning; }
    void SpectrumReady(std::span<const float, kTransformSize>) override {}
    void ShowMessage(std::string_view, std::string_view text) override {
        messages.emplace_back(text);
    }
    void DirectXEvent8_DXCallback(int32_t eventid) override {
        streaming.DirectXEvent8_DXCallback(eventid);
        cycleSeconds.push_back(st_.tEnd - st_.tStart);
        cycleStarts.push_back(st_.tStart);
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
    std::vector<double> cycleStarts;
    const QtPoster& Poster() const { return poster_; }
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

// Keeps one core busy while it lives, as another program on a desktop does.
class Spinner {
public:
    explicit Spinner(const std::filesystem::path& log)
        : process_({"sh", "-c", "while :; do :; done"}, log.string()) {}

private:
    test::ChildProcess process_;
};

// What this machine did to the test: the pauses of the test process.
struct Stalls {
    std::vector<double> ms;

    double Longest() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    size_t Over(double limit) const {
        return static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [limit](double s) { return s >= limit; }));
    }
    // Sound the ring's lead cannot bridge: what each pause lasted beyond it.
    double BeyondLead(double leadMs) const {
        double sum = 0;
        for (const double s : ms) sum += std::max(0.0, s - leadMs);
        return sum;
    }
};

// How much of the ring lies ahead of the byte being heard when a block is
// written: two blocks, less the server's own share of a few ms.
constexpr double kLeadMs = 60;
constexpr double kBlockMs = 2048 / 48.0;

class SoundServerTest : public testing::TestWithParam<test::ServerKind> {
protected:
    void SetUp() override {
        const std::string missing = test::MissingFor(GetParam());
        if (!missing.empty()) GTEST_SKIP() << "the sound-server test needs a real server: " << missing;
        server_ = std::make_unique<test::PrivateSoundServer>(GetParam());
        ASSERT_TRUE(server_->Start()) << server_->Log();
        static int argc = 1;
        static char name[] = "pulse_server_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc, argv);
        window_ = std::make_unique<TestWindow>(*state_, log_);
    }
    void TearDown() override {
        window_.reset();
        StopChildren();
        if (server_) {
            const auto folder = server_->Folder();
            server_.reset();
            EXPECT_FALSE(std::filesystem::exists(folder));
            EXPECT_EQ(test::ProcessesMentioning(folder.string()), 0u) << "a process was left behind";
        }
    }
    void StopChildren() {
        for (auto& child : children_) EXPECT_TRUE(child->Stop()) << "pid " << child->Pid() << " had to be killed";
        children_.clear();
    }
    std::filesystem::path File(const std::string& name) const { return server_->Folder() / name; }
    // An idle null sink renders in large blocks, and a stream that asks for
    // less is served only from the end of the current block. Two recorders
    // that stay ask for 10 ms; once the sinks work in such small blocks,
    // every later stream starts at once, as on a sound card.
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
    // The tone of kToneHz, loud for kStepSeconds, then quiet, into the band.
    test::ChildProcess* PlayBand() {
        if (!std::filesystem::exists(File("band.raw"))) {
            const auto frames = static_cast<int>(kInputSeconds * test::kRate);
            const int loudFrames = static_cast<int>(kStepSeconds * test::kRate);
            auto iq = test::ComplexTone(kToneHz, kLoud, loudFrames);
            const auto quiet = test::ComplexTone(kToneHz, kQuiet, frames - loudFrames, loudFrames);
            iq.insert(iq.end(), quiet.begin(), quiet.end());
            std::ofstream(File("band.raw"), std::ios::binary)
                .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * 2));
        }
        // The player keeps plenty in hand, so that the band's sound has no gaps.
        return Start(RawArgs({"pacat", "--playback", "--device=band", "--latency-msec=300",
                              File("band.raw").string()}));
    }
    // Streaming on for half a second: cycles run and no message came.
    void StartStreaming() {
        WarmUp();
        ASSERT_TRUE(window_->streaming.CreateDevices());
        ASSERT_TRUE(window_->streaming.SetEvents());
        window_->streaming.On();
        TestWindow::Run(0.5);
        ASSERT_GT(window_->cycleSeconds.size(), 5u);
        ASSERT_TRUE(window_->messages.empty());
    }
    // Once `what` is back: On, two seconds of the band, Off and shut down;
    // the station is heard for more than a second of it, on both channels.
    void ExpectTheStationBack(const std::string& what) {
        WarmUp();
        auto* heard = Record("speaker.monitor", "speaker-again.raw");
        window_->streaming.On();
        auto* player = PlayBand();
        TestWindow::Run(2.0);
        window_->streaming.Off();
        EXPECT_TRUE(player->Stop());
        TestWindow::Run(0.3);
        EXPECT_TRUE(heard->Stop());
        window_->streaming.ShutDown();

        const std::vector<int16_t> out = ReadRaw(File("speaker-again.raw"));
        EXPECT_EQ(test::ChannelsDiffer(out, test::FlushDropoutFrames(GetParam())), "");
        const test::Heard output(test::Channel(out, 0), kHeardLoud);
        ASSERT_TRUE(output.onset) << "the station is not heard after " << what << " came back";
        EXPECT_GT(static_cast<double>(output.end - *output.onset) * test::kWindowSeconds, 1.0);
    }
    test::ChildProcess* Record(const std::string& device, const std::string& file) {
        return Start(RawArgs({"pacat", "--record", "--device=" + device, "--latency-msec=10", File(file).string()}));
    }

    std::unique_ptr<test::PrivateSoundServer> server_;
    std::unique_ptr<QCoreApplication> app_;
    std::shared_ptr<OperationLog> log_ = std::make_shared<OperationLog>();
    std::unique_ptr<ReceiverState> state_ = std::make_unique<ReceiverState>();
    std::unique_ptr<TestWindow> window_;
    std::vector<std::unique_ptr<test::ChildProcess>> children_;
};

TEST_P(SoundServerTest, ToneGoesThroughTheReceiverAndOut) {
    TestWindow& window = *window_;
    ReceiverState& st = *state_;
    WarmUp();
    auto* heard = Record("speaker.monitor", "speaker.raw");
    auto* band = Record("band.monitor", "band-heard.raw");
    TestWindow::Run(0.3);
    ASSERT_TRUE(window.streaming.CreateDevices());
    ASSERT_TRUE(window.streaming.SetEvents());
    Stalls stalls;
    {
        Spinner busy(File("spinner.log"));
        test::StallWatch watch;
        window.streaming.On();
        auto* player = PlayBand();
        TestWindow::Run(kRunSeconds);
        window.streaming.Off();
        stalls.ms = watch.Stop();
        EXPECT_TRUE(player->Stop());
    }
    TestWindow::Run(0.5);
    window.streaming.ShutDown();

    EXPECT_TRUE(window.messages.empty()) << window.messages.front();
    EXPECT_FALSE(window.ended);
    EXPECT_FALSE(st.dxMain || st.dsOut || st.dscIn || st.dsbOut || st.dscbIn);
    EXPECT_TRUE(heard->Stop());
    EXPECT_TRUE(band->Stop());
    EXPECT_TRUE(server_->Stop()) << "the server had to be killed";

    // What came out of the speaker, and what went into the band.
    const std::vector<int16_t> out = ReadRaw(File("speaker.raw"));
    const std::vector<double> left = test::Channel(out, 0), right = test::Channel(out, 1);
    EXPECT_EQ(test::ChannelsDiffer(out, test::FlushDropoutFrames(GetParam())), "")
        << "both channels carry the same sample in every frame";
    const std::vector<int16_t> in = ReadRaw(File("band-heard.raw"));
    const test::Heard input(test::Channel(in, 0), kLoud), output(left, kHeardLoud);
    ASSERT_TRUE(input.onset && output.onset) << "no tone in the band or from the speaker";
    const double heardSeconds = static_cast<double>(output.end - *output.onset) * test::kWindowSeconds;
    // Sound from shortly after On until Off, allowing for a slow start.
    EXPECT_GT(heardSeconds, kRunSeconds - 1.0);

    // The delay: the lag at which the speaker's level follows the band's
    // best (tone onset, the step down, any hiccup of either). The two
    // recorders started a few ms apart, so it is good to a few ms. Three
    // blocks of lead (128 ms) and the servers' share.
    const std::optional<int> lag = test::BestLag(input, output, 100);
    // Capture that reached this process late: the server's doing, for this
    // process took each notification at once (the stall watch says so).
    const std::vector<double> lateCapture = LatePauses(window.Poster().Times());
    const std::string late = "; capture came late by (ms):" + Text(lateCapture) +
                             "; cycles came late by (ms):" + Text(LatePauses(window.cycleStarts));
    ASSERT_TRUE(lag) << "the speaker does not follow the band; tone from window " << *input.onset << " to "
                     << input.end << " in the band, " << *output.onset << " to " << output.end
                     << " from the speaker; " << log_->Count("OutputBuffer.SetCurrentPosition")
                     << " playback starts" << late;
    const double delayMs = *lag * test::kWindowSeconds * 1000;
    // Sound that PipeWire drops of ours brings the rest forward.
    if (GetParam() == test::ServerKind::kPulseAudio) {
        EXPECT_GT(delayMs, 80);
    }
    EXPECT_LT(delayMs, 250);

    // A tone of 1 kHz at its level on both channels, before the step.
    for (const auto* channel : {&left, &right}) {
        const test::ToneLevel level =
            test::MedianToneLevel(*channel, 1000, *output.onset + 20, output.StepWindow() - 20);
        EXPECT_NEAR(level.amplitude, kHeardLoud, 0.05 * kHeardLoud);
        EXPECT_GT(level.purity, 0.95) << "mostly that one tone";
    }

    // No silent gap from the start of playback to Off where the band had
    // sound. The server holds the ring's lead, so only a pause longer than
    // that lead can empty it: of this machine, or of the server in handing
    // over the captured sound. Gaps from the program itself would add up
    // beyond what such pauses explain. PipeWire 0.3's null sinks drop sound
    // of any stream now and then on a busy machine, a plain client's as much
    // as ours (the band's player loses some too, reported below), so there
    // gaps are only reported.
    const std::vector<test::Gap> gaps = test::Gaps(input, output, *lag, 0.5);
    const double bandLostMs = test::SilentMs(input, 0.2);
    double longestGap = 0, allGaps = 0;
    for (const auto& g : gaps) longestGap = std::max(longestGap, g.ms), allGaps += g.ms;
    Stalls machine = stalls;
    for (const double ms : lateCapture) machine.ms.push_back(ms - kBlockMs);
    if (GetParam() == test::ServerKind::kPulseAudio) {
        EXPECT_LE(allGaps, machine.BeyondLead(kLeadMs) + 10.0 * static_cast<double>(machine.Over(kLeadMs)))
            << gaps.size() << " gaps, the first at " << (gaps.empty() ? 0 : gaps.front().atMs)
            << " ms, the longest " << longestGap << " ms; this machine stalled for up to " << stalls.Longest()
            << " ms" << late;
    }

    // Restarts after an overlap: every SetCurrentPosition after the first.
    // Only a pause longer than the lead can bring one about, or sound that
    // the server lost, of ours or of the band: what it drops, it plays the
    // rest of that much later, and the play cursor moves against the ring.
    // A block's worth does it, less the half block by which cycles come
    // early or late.
    const size_t restarts = log_->Count("OutputBuffer.SetCurrentPosition") - 1;
    const double lostMs = allGaps + bandLostMs;
    const auto lostBlocks =
        GetParam() == test::ServerKind::kPipeWire ? static_cast<size_t>(lostMs / (kBlockMs / 2)) : 0;
    EXPECT_LE(restarts, machine.Over(kLeadMs) + lostBlocks)
        << "playback restarted " << restarts << " times; " << lostMs << " ms lost" << late;

    std::vector<double> cycles = window.cycleSeconds;
    std::sort(cycles.begin(), cycles.end());
    const double meanMs = std::accumulate(cycles.begin(), cycles.end(), 0.0) /
                          static_cast<double>(cycles.size()) * 1000;
    std::printf("%s: input-to-output delay about %.0f ms; %zu cycles: %.3f ms median, %.3f ms mean, "
                "%.3f ms longest; %zu overlap restarts; %zu gaps, %.0f ms in all (the band's own player lost "
                "%.0f ms); this machine stalled %zu times for 20 ms or more, up to %.0f ms; heard %.2f s\n",
                test::KindName(GetParam()).c_str(), delayMs, cycles.size(), cycles[cycles.size() / 2] * 1000,
                meanMs, cycles.back() * 1000, restarts, gaps.size(), allGaps, bandLostMs,
                stalls.Over(20), stalls.Longest(), heardSeconds);
}

// When the server goes away while streaming: one message and streaming
// stops, without hanging. Once the server is back, On connects again and
// the station is heard as before, on both channels.
TEST_P(SoundServerTest, ServerGoingAwayAndComingBack) {
    TestWindow& window = *window_;
    ASSERT_NO_FATAL_FAILURE(StartStreaming());

    const auto killed = std::chrono::steady_clock::now();
    StopChildren();
    server_->Stop();
    TestWindow::Run(0.5);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find("Sound streaming stopped: "), std::string::npos);
    EXPECT_NE(window.messages[0].find("lost the sound server"), std::string::npos) << window.messages[0];
    EXPECT_FALSE(state_->running);
    TestWindow::Run(0.5);
    EXPECT_EQ(window.messages.size(), 1u) << "one message, however many notifications were queued";

    // On while there is no server: the same kind of message, at once.
    window.streaming.On();
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_NE(window.messages[1].find("starting capture failed"), std::string::npos) << window.messages[1];
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));

    ASSERT_TRUE(server_->Start()) << server_->Log();
    ExpectTheStationBack("the server");
    EXPECT_FALSE(window.ended);
    EXPECT_EQ(window.messages.size(), 2u) << window.messages.back();
}

// A recording device that disappears while streaming, as a USB sound card
// pulled out does: one message, and once it is back, On brings the station
// back. PipeWire's session manager moves a stream whose device went to
// another one instead, so only PulseAudio without its rescue module lets
// the stream die.
TEST_P(SoundServerTest, ADeviceThatDisappearsAndComesBack) {
    if (GetParam() != test::ServerKind::kPulseAudio) GTEST_SKIP() << "the server moves the stream elsewhere";
    TestWindow& window = *window_;
    ASSERT_NO_FATAL_FAILURE(StartStreaming());

    StopChildren();
    ASSERT_TRUE(server_->Pactl({"unload-module", "module-null-sink"})) << server_->Log();
    TestWindow::Run(0.5);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find("Sound streaming stopped: "), std::string::npos) << window.messages[0];
    EXPECT_FALSE(state_->running);

    ASSERT_TRUE(server_->MakeSinks()) << server_->Log();
    ExpectTheStationBack("the device");
    EXPECT_EQ(window.messages.size(), 1u) << window.messages.back();
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

// Without a server to reach, the devices cannot be opened: the one message,
// and the program ends.
TEST(NoSoundServerTest, DevicesCannotBeOpened) {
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
