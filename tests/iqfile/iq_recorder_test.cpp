#include "iqfile/iq_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "audio/sim_sound.h"
#include "audio/sim_window.h"
#include "receiver/gain.h"
#include "support/recording_messages.h"
#include "support/wav_files.h"
#include "tools/demod_file.h"

namespace vorlix {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The recorder posts from its writer thread, which the single-threaded
// poster of the simulated window does not allow.
class ThreadSafePoster : public EventPoster {
public:
    void Post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    void RunAll() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(queue_);
        }
        for (auto& w : work) w();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Waits (a bounded time) for the writer thread to have got somewhere.
bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A band with something to hear at the tuning used: a complex tone 1 kHz
// below the carrier of slider position 1000 (3609.375 Hz), and another
// station elsewhere.
std::pair<int16_t, int16_t> Band(int64_t frame) {
    const double t = static_cast<double>(frame) / 48000.0;
    const double a = 2 * M_PI * 2609.375 * t;
    const double b = 2 * M_PI * -9000.0 * t;
    return {static_cast<int16_t>(std::lround(6000 * std::cos(a) + 3000 * std::cos(b))),
            static_cast<int16_t>(std::lround(6000 * std::sin(a) + 3000 * std::sin(b)))};
}

// The streaming cycles on a simulated card, with a recorder tapped in.
struct RecordingRig {
    explicit RecordingRig(IqRecorder::Options options = {}) {
        window.Attach(streaming);
        card.SetCaptureSignal(Band);
        recorder = std::make_unique<IqRecorder>(
            path, recorderPoster, [this](const std::string& text) { told.push_back(text); },
            std::move(options));
        streaming.SetCaptureTap(recorder.get());
        EXPECT_TRUE(streaming.CreateDevices());
        EXPECT_TRUE(streaming.SetEvents());
    }

    // One capture half; its notification runs a cycle. Keeps what the cycle
    // wrote to the output ring and what it read.
    void Half() {
        const std::vector<std::string> before = card.Log().StartingWith("OutputBuffer.WriteBuffer");
        card.Advance(2048);
        poster.RunAll();
        if (card.Log().StartingWith("OutputBuffer.WriteBuffer").size() > before.size()) {
            output.insert(output.end(), st.outSamples.begin(), st.outSamples.begin() + kBlockSamples);
            input.insert(input.end(), st.inSamples.begin(), st.inSamples.begin() + kBlockSamples);
        }
    }

    test::TempDir dir;
    std::string path = dir / "band.wav";
    QueuedEventPoster poster;
    ThreadSafePoster recorderPoster;
    SimSoundCard card{poster};
    std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
    ReceiverState& st = *state;
    SimWindow window{card, poster};
    Streaming streaming{st, window};
    std::unique_ptr<IqRecorder> recorder;
    std::vector<std::string> told;
    std::vector<int16_t> output;
    std::vector<int16_t> input;
};

TEST(IqRecorderTest, TheOfflineChainReproducesWhatTheCyclesPlayedAcrossOffAndOn) {
    RecordingRig rig;
    rig.window.tuning = 1000;
    rig.st.gain = GainFromSlider(20);
    rig.streaming.On();
    for (int i = 0; i < 12; ++i) rig.Half();

    // Off puts the recording in place, already complete, while it goes on.
    rig.streaming.Off();
    ASSERT_TRUE(Eventually([&] {
        SF_INFO info{};
        SNDFILE* f = sf_open(rig.path.c_str(), SFM_READ, &info);
        if (f != nullptr) sf_close(f);
        return f != nullptr && info.frames == 12 * 2048;
    }));
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));

    rig.Half();  // captured while Off: no cycle, nothing recorded
    rig.streaming.On();
    for (int i = 0; i < 9; ++i) rig.Half();
    ASSERT_EQ(rig.output.size(), 21u * kBlockSamples);
    EXPECT_EQ(rig.recorder->Finish(), rig.path + " holds the 0.9 s recorded.");
    EXPECT_THAT(rig.told, IsEmpty());
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));

    const test::Sound recorded = test::ReadSound(rig.path);
    // A WAV file (RIFF, with the extensible format chunk that libsndfile
    // writes where it keeps the way open to RF64).
    EXPECT_EQ(recorded.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    EXPECT_EQ(test::ReadBytes(rig.path).substr(0, 4), "RIFF");
    EXPECT_EQ(recorded.info.channels, 2);
    EXPECT_EQ(recorded.info.samplerate, 48000);
    ASSERT_EQ(recorded.samples, rig.input);

    // The chain keeps its state across Off and On, so the one file of both
    // stretches, run through the offline chain, gives every block heard.
    tools::DemodJob job{.input = rig.path, .output = rig.dir / "heard.wav", .tuning = 1000,
                        .gain = rig.st.gain, .spectrum = ""};
    test::RecordingMessages messages;
    tools::DemodulateFile(job, messages, nullptr);
    const test::Sound heard = test::ReadSound(job.output);
    EXPECT_EQ(heard.samples, rig.output);
    EXPECT_THAT(messages.shown, IsEmpty());
    // Not silence: the tone below the carrier was heard.
    EXPECT_GT(*std::max_element(rig.output.begin(), rig.output.end()), 1000);
}

// A disk that stalls: the writer thread waits in front of its first block
// until the test lets it go.
TEST(IqRecorderTest, ADiskThatDoesNotKeepUpEndsTheRecordingWithOneMessageAndKeepsItWhole) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RecordingRig rig({.queueBlocks = 4, .beforeWrite = [released] { released.wait(); }});
    test::WriteBytes(rig.path, "an older recording");
    rig.streaming.On();
    for (int i = 0; i < 10; ++i) rig.Half();
    release.set_value();

    ASSERT_TRUE(Eventually([&] {
        rig.recorderPoster.RunAll();
        return !rig.told.empty();
    }));
    // Listening went on through all of it.
    EXPECT_EQ(rig.output.size(), 10u * kBlockSamples);
    EXPECT_TRUE(rig.window.messages.empty());
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_EQ(rig.told[0], "Recording to " + rig.path +
                               " stopped after 0.2 s: the disk did not keep up. " + rig.path +
                               " holds the 0.2 s recorded. Listening goes on.");

    // The first four blocks, without a hole; nothing later is added.
    const test::Sound recorded = test::ReadSound(rig.path);
    EXPECT_EQ(recorded.samples,
              std::vector<int16_t>(rig.input.begin(), rig.input.begin() + 4 * kBlockSamples));
    rig.streaming.Off();
    rig.streaming.On();
    for (int i = 0; i < 3; ++i) rig.Half();
    EXPECT_EQ(rig.recorder->Finish(), "");
    rig.recorderPoster.RunAll();
    EXPECT_EQ(rig.told.size(), 1u);
    EXPECT_EQ(test::ReadSound(rig.path).samples, recorded.samples);
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
}

// A real write failure: a file size limit, as a full disk would fail it.
TEST(IqRecorderTest, AWriteFailureEndsTheRecordingWithOneMessageAndLeavesTheFileAsItWas) {
    RecordingRig rig;
    test::WriteBytes(rig.path, "an older recording");
    struct rlimit previous {};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = previous;
    limit.rlim_cur = 6 * 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    rig.streaming.On();
    for (int i = 0; i < 10; ++i) rig.Half();
    const bool told = Eventually([&] {
        rig.recorderPoster.RunAll();
        return !rig.told.empty();
    });
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(told);

    EXPECT_EQ(rig.output.size(), 10u * kBlockSamples);
    EXPECT_TRUE(rig.window.messages.empty());
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_THAT(rig.told[0], HasSubstr("Recording to " + rig.path + " stopped after 0."));
    EXPECT_THAT(rig.told[0], HasSubstr(": cannot write: File too large. Nothing was kept; " +
                                       rig.path + " is as it was. Listening goes on."));
    for (int i = 0; i < 3; ++i) rig.Half();
    EXPECT_EQ(rig.recorder->Finish(), "");
    EXPECT_EQ(test::ReadBytes(rig.path), "an older recording");
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
}

TEST(IqRecorderTest, NothingRecordedLeavesAnOlderFileAlone) {
    RecordingRig rig;
    test::WriteBytes(rig.path, "an older recording");
    rig.streaming.On();
    rig.streaming.Off();
    EXPECT_EQ(rig.recorder->Finish(), "Nothing was recorded; " + rig.path + " is as it was.");
    EXPECT_EQ(test::ReadBytes(rig.path), "an older recording");
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
}

TEST(IqRecorderTest, AFileThatCannotBeCreatedIsRefusedByName) {
    test::TempDir dir;
    ThreadSafePoster poster;
    const std::string path = dir / "no/such/dir/band.wav";
    try {
        IqRecorder recorder(path, poster, [](const std::string&) {});
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot create: No such file or directory");
    }
}

}  // namespace
}  // namespace vorlix
