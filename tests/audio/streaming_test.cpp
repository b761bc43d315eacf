#include "audio/streaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "audio/sim/sim_window.h"
#include "receiver/front_end/front_end.h"
#include "receiver/sideband_path.h"
#include "support/kept_blocks.h"
#include "support/recording_messages.h"
#include "support/signals.h"

namespace vorlix {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr int kHalfFrames = 2048;
const std::string kNoDevices =
    "Window.ShowMessage(Vorlix SSB | Unable to start DirectSound. Check proper sound card "
    "installation)";

std::string Write(int at) { return "OutputBuffer.WriteBuffer(" + std::to_string(at) + ", 8192, 0)"; }

// The log's output-buffer entries that change what is heard: writes,
// position moves, play and stop.
std::vector<std::string> SoundChanges(const audio::OperationLog& log) {
    std::vector<std::string> out;
    for (const auto& e : log.StartingWith("OutputBuffer")) {
        if (!e.starts_with("OutputBuffer.GetCurrentPosition")) out.push_back(e);
    }
    return out;
}

// One window with the streaming procedures on a simulated card.
struct Rig {
    Rig() { window.Attach(streaming); }

    void Load() {
        ASSERT_TRUE(streaming.CreateDevices());
        ASSERT_TRUE(streaming.SetEvents());
        card.Log().Clear();
    }
    // One capture half passes and the notifications it raised are handled.
    void Half() {
        card.Advance(kHalfFrames);
        poster.RunAll();
    }
    // A cycle for the notification of capture half 0 or 1.
    void Cycle(int half) { streaming.DirectXEvent8_DXCallback(st.eventIds[half]); }
    std::vector<std::string> Log(std::string_view prefix = "") { return card.Log().StartingWith(prefix); }

    audio::QueuedEventPoster poster;
    audio::SimSoundCard card{poster};
    std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
    ReceiverState& st = *state;
    audio::SimWindow window{card, poster};
    audio::Streaming streaming{st, window};
};

class StreamingTest : public testing::Test, public Rig {};

TEST_F(StreamingTest, LoadOpensTheDevicesAndRegistersTwoNotifications) {
    ASSERT_TRUE(streaming.CreateDevices());
    ASSERT_TRUE(streaming.SetEvents());
    const std::string desc = "(flags=0x0 bytes=16384 format=1,2,48000,192000,4,16,0)";
    EXPECT_THAT(
        card.Log().Entries(),
        ElementsAre("CreateSoundRoot()", "Root.CreateOutputDevice(\"\")", "Root.CreateCaptureDevice(\"\")",
                    "OutputDevice.SetCooperativeLevel(23130, 2)", "CaptureDevice.CreateCaptureBuffer" + desc,
                    "OutputDevice.CreateSoundBuffer(flags=0x18000 bytes=32768 "
                    "format=1,2,48000,192000,4,16,0)",
                    "Root.CreateEvent() -> 1", "Root.CreateEvent() -> 2",
                    "CaptureBuffer.SetNotificationPositions(2, 8191:1, 16383:2)"));
    const PcmFormat format{1, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(st.capDesc, (BufferDesc{0, 16384, format}));
    EXPECT_EQ(st.outDesc, (BufferDesc{0x18000, 32768, format}));
    EXPECT_EQ(st.halfBytes, 8192);
    EXPECT_EQ(st.notifyPos[0], (NotifyPosition{8191, 1}));
    EXPECT_EQ(st.notifyPos[1], (NotifyPosition{16383, 2}));
    EXPECT_TRUE(st.dxMain && st.dsOut && st.dscIn && st.dsbOut && st.dscbIn);
    EXPECT_FALSE(card.Capturing());
    EXPECT_FALSE(card.Playing());
}

// Whichever device fails, and also when both do: one message, the program
// ends, and nothing after it runs.
TEST_F(StreamingTest, DevicesThatCannotBeOpenedEndTheProgramWithOneMessage) {
    for (const std::vector<std::string>& failing : {std::vector<std::string>{"CreateSoundRoot"},
                                                    {"Root.CreateOutputDevice"},
                                                    {"Root.CreateCaptureDevice"},
                                                    {"Root.CreateOutputDevice", "Root.CreateCaptureDevice"}}) {
        SCOPED_TRACE(failing.front());
        Rig r;
        for (const auto& op : failing) r.card.Fail(op);

        EXPECT_FALSE(r.streaming.CreateDevices());

        const auto& log = r.card.Log().Entries();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], kNoDevices);
        EXPECT_EQ(log.back(), "Window.EndProgram()");
        EXPECT_EQ(r.card.Log().Count("Window.ShowMessage"), 1u);
        EXPECT_EQ(r.card.Log().Count("OutputDevice"), 0u);
        EXPECT_EQ(r.card.Log().Count("CaptureDevice"), 0u);
        EXPECT_EQ(r.st.halfBytes, 0);
        if (failing.front() == "CreateSoundRoot") {
            // The second device's step tries to make the root again.
            EXPECT_EQ(r.card.Log().Count("CreateSoundRoot() failed"), 2u);
        }
    }
}

// Failures after the devices are open are silent, and the later steps run.
TEST_F(StreamingTest, LaterSetUpFailuresAreSilent) {
    struct Case {
        std::string op;
        bool captureBuffer, outputBuffer;
    };
    for (const Case& c : {Case{"OutputDevice.SetCooperativeLevel", true, true},
                          Case{"CaptureDevice.CreateCaptureBuffer", false, true},
                          Case{"OutputDevice.CreateSoundBuffer", true, false}}) {
        SCOPED_TRACE(c.op);
        Rig r;
        r.card.Fail(c.op);

        EXPECT_TRUE(r.streaming.CreateDevices());

        EXPECT_THAT(r.window.messages, IsEmpty());
        EXPECT_EQ(r.card.Log().Count("OutputDevice.CreateSoundBuffer"), 1u);
        EXPECT_EQ(r.st.dscbIn != nullptr, c.captureBuffer);
        EXPECT_EQ(r.st.dsbOut != nullptr, c.outputBuffer);
        EXPECT_EQ(r.st.halfBytes, 8192);
        EXPECT_EQ(r.st.outDesc.bufferBytes, 32768);
    }
}

TEST_F(StreamingTest, WithoutACaptureBufferSetEventsEndsTheProgramWithAReport) {
    card.Fail("CaptureDevice.CreateCaptureBuffer");
    ASSERT_TRUE(streaming.CreateDevices());
    EXPECT_FALSE(streaming.SetEvents());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first, "Vorlix SSB");
    EXPECT_EQ(window.messages[0].second,
              "Setting up the capture notifications failed (the capture buffer was not "
              "created). Vorlix SSB has to end.");
    EXPECT_EQ(card.Log().Entries().back(), "Window.EndProgram()");
}

// The program starts without an output buffer; each On makes it anew, and
// streaming runs once that works.
TEST_F(StreamingTest, AnOutputBufferMissingSinceStartUpIsMadeAtOn) {
    card.Fail("OutputDevice.CreateSoundBuffer");
    Load();
    streaming.On();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].second,
              "Sound streaming stopped: making the output buffer failed "
              "(OutputDevice.CreateSoundBuffer: simulated failure). Press On to try again.");
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(card.Capturing());

    card.HealAll();
    streaming.On();
    for (int i = 0; i < 3; ++i) Half();
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_TRUE(st.running);
    EXPECT_TRUE(card.Playing());
    EXPECT_EQ(card.Log().Count("OutputBuffer.WriteBuffer"), 3u);
}

TEST_F(StreamingTest, TimelineAfterOn) {
    Load();
    card.SetCaptureSignal([](int64_t) { return std::pair<int16_t, int16_t>{0, 0}; });
    streaming.On();
    EXPECT_THAT(Log(), ElementsAre("CaptureBuffer.Start(1)"));
    EXPECT_TRUE(st.running && st.restartPending);

    for (int i = 0; i < 6; ++i) Half();

    EXPECT_THAT(Log("CaptureBuffer.ReadBuffer"),
                ElementsAre("CaptureBuffer.ReadBuffer(0, 8192, 0)", "CaptureBuffer.ReadBuffer(8192, 8192, 0)",
                            "CaptureBuffer.ReadBuffer(0, 8192, 0)", "CaptureBuffer.ReadBuffer(8192, 8192, 0)",
                            "CaptureBuffer.ReadBuffer(0, 8192, 0)", "CaptureBuffer.ReadBuffer(8192, 8192, 0)"));
    // Playback starts from byte 0 right after the third write.
    EXPECT_THAT(SoundChanges(card.Log()),
                ElementsAre(Write(0), Write(8192), Write(16384), "OutputBuffer.SetCurrentPosition(0)",
                            "OutputBuffer.Play(1)", Write(24576), Write(0), Write(8192)));
    EXPECT_FALSE(st.restartPending);
    EXPECT_EQ(st.restartCount, 0);
}

// A live tone goes through the receiver and is heard without a break: the
// heard frames walk the ring in order and each one is what the cycle wrote.
TEST_F(StreamingTest, StreamedAudioIsHeardContinuously) {
    Load();
    const double hz = CarrierHz(window.tuning) - 1000;
    card.SetCaptureSignal([hz](int64_t frame) {
        const auto iq = test::ComplexTone(hz, 8000, 1, frame);
        return std::pair<int16_t, int16_t>{iq[0], iq[1]};
    });
    streaming.On();
    for (int i = 0; i < 40; ++i) {
        // Notifications are handled a little late, as on a real machine.
        card.Advance(kHalfFrames - 300);
        poster.RunAll();
        card.Advance(300);
    }
    EXPECT_EQ(card.Log().Count("OutputBuffer.Play"), 1u);
    const auto& heard = card.Heard();
    ASSERT_GT(heard.size(), 30u * kHalfFrames);
    std::vector<double> audio;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (i > 0) {
            ASSERT_EQ(heard[i].position, (heard[i - 1].position + 4) % 32768) << i;
        }
        ASSERT_EQ(heard[i].left, heard[i].right);
        audio.push_back(heard[i].left);
    }
    // After the first blocks' start-up the tone is steady at its level.
    const std::span<const double> steady(audio.data() + 4 * kHalfFrames, 24 * kHalfFrames);
    EXPECT_NEAR(test::ToneAmplitude(steady, 1000), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 200);
}

// Capture handed over late: one notification comes `late` frames after its
// time, and any that fell due meanwhile come with it, as a server that
// delivers a block late hands over two at once. The ring holds two blocks
// ahead of the play cursor as each block is written, so lateness up to a
// block and more costs nothing, and what is heard walks the ring unbroken;
// only lateness that leaves less than the write cursor's lead overlaps.
TEST_F(StreamingTest, CaptureThatComesLateOrTwoBlocksAtOnce) {
    struct Case {
        int late;  // frames
        bool overlaps;
    };
    const Case cases[] = {
        {300, false},
        {kHalfFrames - 300, false},
        {kHalfFrames, false},
        {kHalfFrames + 1000, false},
        {2 * kHalfFrames - 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "late " << c.late << " frames");
        Rig r;
        r.Load();
        r.streaming.On();
        for (int i = 0; i < 6; ++i) r.Half();  // playing for three blocks
        ASSERT_FALSE(r.st.restartPending);
        const size_t heardBefore = r.card.Heard().size();

        r.card.Advance(kHalfFrames + c.late);
        r.poster.RunAll();
        r.card.Advance((kHalfFrames - c.late % kHalfFrames) % kHalfFrames);
        r.poster.RunAll();
        for (int i = 0; i < 6; ++i) r.Half();

        EXPECT_EQ(r.card.Log().Count("OutputBuffer.Play"), c.overlaps ? 2u : 1u);
        if (c.overlaps) continue;
        const auto& heard = r.card.Heard();
        for (size_t i = heardBefore; i < heard.size(); ++i) {
            ASSERT_EQ(heard[i].position, (heard[i - 1].position + 4) % 32768) << i;
        }
    }
}

// The front-end stage takes each block after the channels are exchanged and
// after the tap, which so keeps the raw input: the stage run offline on
// what the tap kept gives, block for block, what the cycle played, across
// Off and On. What the checks find comes as one notice until Off.
TEST_F(StreamingTest, TheFrontEndTakesTheTappedBlockAndTellsOnceUntilOff) {
    test::KeptBlocks tap;
    // Q on the left; I off balance against it, with an offset.
    const double hz = CarrierHz(window.tuning) - 700;
    const audio::SimSoundCard::Signal signal = [hz](int64_t frame) {
        const auto iq = test::ComplexTone(hz, 8000, 1, frame);
        return std::pair{iq[1], static_cast<int16_t>(1.1 * iq[0] + 0.05 * iq[1] + 400)};
    };
    card.SetCaptureSignal(signal);
    FrontEndOptions options;
    options.iqBalance = IqBalanceMode::kFollow;
    streaming.SetCaptureTap(&tap);
    streaming.SetSwapIq(true);
    streaming.SetSidebandPath(SidebandPath(Sideband::kLower, options));
    Load();

    FrontEnd offline(options);
    auto replay = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = window.tuning;
    const auto listen = [&](int halves) {
        for (int i = 0; i < halves; ++i) {
            const size_t before = tap.blocks.size();
            Half();
            ASSERT_EQ(tap.blocks.size(), before + 1);
            const std::vector<int16_t>& raw = tap.blocks.back();
            // The tap has the block exchanged, and uncorrected.
            const auto [left, right] = signal(static_cast<int64_t>(before) * kHalfFrames);
            EXPECT_EQ(raw[0], right);
            EXPECT_EQ(raw[1], left);
            std::copy(raw.begin(), raw.end(), replay->inSamples.begin());
            offline.Process(*replay, host);
            ASSERT_EQ(replay->outSamples, st.outSamples) << "block " << before;
        }
    };
    streaming.On();
    listen(40);
    streaming.Off();
    streaming.On();
    listen(40);

    // The offset was told once before Off and once after; the balance that
    // the stage follows, never.
    ASSERT_EQ(window.messages.size(), 2u);
    for (const auto& [title, text] : window.messages) {
        EXPECT_EQ(title, audio::kProgramName);
        EXPECT_THAT(text, HasSubstr("DC offset of 1.2 % of full scale on the left (I)"));
    }
}

// The overlap test counts the block's first and last byte as inside,
// whichever cursor it is, while stopped and while playing.
TEST_F(StreamingTest, OverlapEdges) {
    struct Case {
        bool playing;
        int32_t play, write;
        bool hit;
    };
    const Case cases[] = {
        {false, 8192, 8192, true},  {false, 16383, 16383, true}, {false, 16384, 16384, false},
        {false, 8191, 8191, false}, {true, 8192, 10112, true},   {true, 16383, 1919, true},
        {true, 6272, 8192, true},   {true, 30000, 16383, true},  {true, 16384, 18304, false},
        {true, 4000, 8191, false},  {true, 24000, 16384, false}, {true, 8191, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "playing " << c.playing << " play " << c.play << " write " << c.write);
        Rig r;
        r.Load();
        r.streaming.On();
        if (c.playing) {
            for (int i = 0; i < 3; ++i) r.Cycle(i % 2);
            r.st.outBlock = 1;
        } else {
            r.Cycle(0);
        }
        ASSERT_EQ(r.st.outBlock, 1);
        ASSERT_EQ(r.card.Playing(), c.playing);
        const int countBefore = r.st.restartCount;
        r.card.SetPlayCursor(c.play);
        r.card.SetWriteLead((c.write - c.play + 32768) % 32768);
        r.card.Log().Clear();

        r.Cycle(1);

        EXPECT_THAT(r.Log("OutputBuffer.GetCurrentPosition"),
                    ElementsAre("OutputBuffer.GetCurrentPosition() -> " + std::to_string(c.play) + ", " +
                                std::to_string(c.write)));
        EXPECT_THAT(r.Log("OutputBuffer.WriteBuffer"), ElementsAre(Write(c.hit ? 0 : 8192)));
        EXPECT_EQ(r.st.outBlock, c.hit ? 1 : 2);
        EXPECT_EQ(r.st.restartPending, c.hit || !c.playing);
        EXPECT_EQ(r.st.restartCount, c.playing ? (c.hit ? 1 : 0) : countBefore + 1);
    }
}

TEST_F(StreamingTest, OverlapWhilePlayingRestartsPlaybackAfterThreeBlocks) {
    Load();
    streaming.On();
    for (int i = 0; i < 4; ++i) Half();  // playing, block 3 written
    card.Log().Clear();
    card.SetPlayCursor(100);  // inside block 0, which comes next
    Cycle(0);
    EXPECT_TRUE(st.restartPending);
    card.SetPlayCursor(30000);  // block 3: out of the way
    Cycle(1);
    Cycle(0);
    EXPECT_THAT(SoundChanges(card.Log()),
                ElementsAre(Write(0), Write(8192), Write(16384), "OutputBuffer.SetCurrentPosition(0)",
                            "OutputBuffer.Play(1)"));
    EXPECT_EQ(card.Log().Count("OutputBuffer.Stop"), 0u);
    EXPECT_TRUE(card.Playing());
    EXPECT_FALSE(st.restartPending);
    EXPECT_EQ(st.restartCount, 0);
    EXPECT_EQ(st.outBlock, 3);
}

// A hit while the first start is due, on a ring that has not played, keeps
// the count: its cursor stands still, and the restart still comes with the
// third cycle after On, not three cycles after the hit.
TEST_F(StreamingTest, OverlapWhileARestartIsDueKeepsTheCount) {
    Load();
    streaming.On();
    card.SetPlayCursor(30000);
    Cycle(0);  // block 0
    card.SetPlayCursor(9000);
    Cycle(1);  // hit: to byte 0, count 2
    card.SetPlayCursor(30000);
    Cycle(0);  // block 1, count 3: restart
    EXPECT_THAT(Log("OutputBuffer.WriteBuffer"), ElementsAre(Write(0), Write(0), Write(8192)));
    EXPECT_EQ(card.Log().Count("OutputBuffer.Play(1)"), 1u);
    EXPECT_EQ(st.restartCount, 0);
    EXPECT_EQ(st.outBlock, 2);
}

// A ring that plays goes on while its restart is due: a hit in block 0
// leaves the cursor right behind the block written there, and the next,
// late, cycle hits again. The restart then comes three blocks after that
// hit, with the ring's three fresh blocks ahead of the cursor, not with
// the two written since: the lead it plays on with is the full one.
TEST_F(StreamingTest, ASecondHitWhileTheRingPlaysStartsTheCountAfresh) {
    Load();
    streaming.On();
    for (int i = 0; i < 4; ++i) Half();  // playing, block 3 written
    card.Log().Clear();
    card.SetPlayCursor(100);  // inside block 0, which comes next
    Cycle(0);
    card.SetPlayCursor(9000);  // inside block 1, which comes next
    Cycle(1);
    card.SetPlayCursor(30000);  // out of the way
    Cycle(0);
    Cycle(1);
    EXPECT_THAT(SoundChanges(card.Log()),
                ElementsAre(Write(0), Write(0), Write(8192), Write(16384), "OutputBuffer.SetCurrentPosition(0)",
                            "OutputBuffer.Play(1)"));
    EXPECT_FALSE(st.restartPending);
    EXPECT_EQ(st.outBlock, 3);
}

TEST_F(StreamingTest, OnWhilePlayingRestartsTheRingAndThePlayback) {
    Load();
    streaming.On();
    for (int i = 0; i < 5; ++i) Half();  // playing, next block 1
    card.Log().Clear();
    streaming.On();
    EXPECT_TRUE(card.Capturing());
    EXPECT_EQ(st.outBlock, 0);
    Half();
    Half();
    EXPECT_EQ(card.Log().Count("OutputBuffer.Play"), 0u);
    Half();
    EXPECT_THAT(SoundChanges(card.Log()),
                ElementsAre(Write(0), Write(8192), Write(16384), "OutputBuffer.SetCurrentPosition(0)",
                            "OutputBuffer.Play(1)"));
}

// Off keeps restartCount, so after the next On playback starts early.
TEST_F(StreamingTest, OffWhileARestartIsDueThenOn) {
    for (const int cyclesBeforeOff : {1, 2}) {
        SCOPED_TRACE(cyclesBeforeOff);
        Rig r;
        r.Load();
        r.streaming.On();
        for (int i = 0; i < cyclesBeforeOff; ++i) r.Cycle(0);
        r.card.Log().Clear();

        r.streaming.Off();
        EXPECT_THAT(r.Log(), ElementsAre("CaptureBuffer.Stop()", "OutputBuffer.Stop()"));
        EXPECT_EQ(r.st.restartCount, cyclesBeforeOff);
        EXPECT_FALSE(r.st.running || r.st.restartPending);

        r.streaming.On();
        int cycles = 0;
        while (r.card.Log().Count("OutputBuffer.Play") == 0 && cycles < 5) {
            r.Cycle(1);
            ++cycles;
        }
        EXPECT_EQ(cycles, 3 - cyclesBeforeOff);
    }
}

// An unknown identifier reads the half of the last recognised notification.
TEST_F(StreamingTest, UnknownEventIdReadsThePreviousHalf) {
    Load();
    streaming.DirectXEvent8_DXCallback(77);
    Cycle(1);
    streaming.DirectXEvent8_DXCallback(-5);
    Cycle(0);
    streaming.DirectXEvent8_DXCallback(0);
    EXPECT_THAT(Log("CaptureBuffer.ReadBuffer"),
                ElementsAre("CaptureBuffer.ReadBuffer(0, 8192, 0)", "CaptureBuffer.ReadBuffer(8192, 8192, 0)",
                            "CaptureBuffer.ReadBuffer(8192, 8192, 0)", "CaptureBuffer.ReadBuffer(0, 8192, 0)",
                            "CaptureBuffer.ReadBuffer(0, 8192, 0)"));
}

const std::vector<std::string> kReleases = {"Root.Release()", "OutputDevice.Release()",
                                            "CaptureDevice.Release()", "OutputBuffer.Release()",
                                            "CaptureBuffer.Release()"};

TEST_F(StreamingTest, ShutDownWhileRunningStopsOutputFirstAndLetsAQueuedCycleRun) {
    Load();
    streaming.On();
    for (int i = 0; i < 4; ++i) Half();
    card.Advance(kHalfFrames);  // a notification waits in the queue
    ASSERT_EQ(poster.Pending(), 1u);
    card.Log().Clear();

    streaming.ShutDown();

    std::vector<std::string> expected = {"OutputBuffer.Stop()",
                                         "CaptureBuffer.Stop()",
                                         "Window.ProcessPendingEvents()",
                                         "CaptureBuffer.ReadBuffer(0, 8192, 0)",
                                         "OutputBuffer.GetCurrentPosition() -> 16384, 16384",
                                         Write(0),
                                         "Root.DestroyEvent(1)",
                                         "Window.ProcessPendingEvents()",
                                         "Root.DestroyEvent(2)"};
    expected.insert(expected.end(), kReleases.begin(), kReleases.end());
    EXPECT_THAT(card.Log().Entries(), ElementsAreArray(expected));
    EXPECT_TRUE(st.running);
    EXPECT_FALSE(st.dxMain || st.dsOut || st.dscIn || st.dsbOut || st.dscbIn);
    EXPECT_THAT(window.messages, IsEmpty());
}

TEST_F(StreamingTest, ShutDownWhenNotRunningIssuesNoStop) {
    for (const bool onThenOff : {false, true}) {
        SCOPED_TRACE(onThenOff);
        Rig r;
        r.Load();
        if (onThenOff) {
            r.streaming.On();
            r.streaming.Off();
        }
        r.card.Log().Clear();
        r.streaming.ShutDown();
        std::vector<std::string> expected = {"Window.ProcessPendingEvents()", "Root.DestroyEvent(1)",
                                             "Window.ProcessPendingEvents()", "Root.DestroyEvent(2)"};
        expected.insert(expected.end(), kReleases.begin(), kReleases.end());
        EXPECT_THAT(r.Log(), ElementsAreArray(expected));
        EXPECT_EQ(r.card.LiveEvents(), 0u);
    }
}

TEST_F(StreamingTest, ShutDownSkipsAnIdentifierOfZeroButStillRunsPendingEvents) {
    Load();
    st.eventIds[0] = 0;
    streaming.ShutDown();
    std::vector<std::string> expected = {"Window.ProcessPendingEvents()", "Window.ProcessPendingEvents()",
                                         "Root.DestroyEvent(2)"};
    expected.insert(expected.end(), kReleases.begin(), kReleases.end());
    EXPECT_THAT(card.Log().Entries(), ElementsAreArray(expected));
    EXPECT_EQ(st.eventIds[0], 0);
    EXPECT_EQ(st.eventIds[1], 2);
}

// An event signalled again while its callback still waits makes no second
// call: a window held up for five halves runs one cycle per event after it,
// each on the half its event names, and then goes on one cycle a half.
TEST_F(StreamingTest, AHeldUpWindowGetsOneCallbackPerEvent) {
    Load();
    streaming.On();
    card.Advance(5 * kHalfFrames);
    EXPECT_EQ(poster.Pending(), 2u);
    poster.RunAll();
    EXPECT_THAT(Log("CaptureBuffer.ReadBuffer"),
                ElementsAre("CaptureBuffer.ReadBuffer(0, 8192, 0)", "CaptureBuffer.ReadBuffer(8192, 8192, 0)"));
    Half();
    EXPECT_EQ(card.Log().Count("CaptureBuffer.ReadBuffer"), 3u);
}

// A notification queued before its event was destroyed never arrives.
TEST_F(StreamingTest, DestroyedEventsCallBackNoMore) {
    Load();
    streaming.On();
    card.Advance(kHalfFrames);
    ASSERT_EQ(poster.Pending(), 1u);
    st.dxMain->DestroyEvent(st.eventIds[0]);
    poster.RunAll();
    EXPECT_EQ(card.Log().Count("CaptureBuffer.ReadBuffer"), 0u);
}

TEST_F(StreamingTest, ShutDownFailureEndsTheProgramWithAReport) {
    Load();
    card.Fail("Root.DestroyEvent");
    streaming.ShutDown();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].second,
              "Closing the sound devices failed (Root.DestroyEvent: simulated failure). Vorlix "
              "SSB has to end.");
    EXPECT_EQ(card.Log().Entries().back(), "Window.EndProgram()");
    EXPECT_FALSE(st.dxMain || st.dsbOut || st.dscbIn);
}

TEST_F(StreamingTest, LoopTimeStatistics) {
    Load();
    // Cycle k (from 1) takes k milliseconds.
    for (int k = 1; k <= 41; ++k) {
        window.clockReadings.push_back(100.0 * k);
        window.clockReadings.push_back(100.0 * k + k / 1000.0);
    }
    std::vector<int> counts;
    for (int k = 1; k <= 19; ++k) {
        Cycle(k % 2);
        counts.push_back(st.loopCount);
    }
    EXPECT_EQ(counts.front(), 1);
    EXPECT_EQ(counts.back(), 19);
    EXPECT_NEAR(st.loopTimeSum, 0.190, 1e-9);  // 1 + 2 + ... + 19 ms
    EXPECT_EQ(streaming.MeanLoopTime(), 0.0);

    setenv("VORLIX_LOOP_TIME", "1", 1);
    testing::internal::CaptureStderr();
    Cycle(0);  // the 20th forms the mean of cycles 1..19, over 20
    const std::string printed = testing::internal::GetCapturedStderr();
    unsetenv("VORLIX_LOOP_TIME");
    EXPECT_EQ(st.loopCount, 0);
    EXPECT_NEAR(streaming.MeanLoopTime(), 0.190 / 20, 1e-9);
    // The simulated card stands still between cycles: the ring holds three
    // blocks ahead of its cursor as each block is written.
    EXPECT_EQ(printed, "Lead: 128.0 ms\nAverage Loop Time: 0.009500\n");
    EXPECT_NEAR(st.loopTimeSum, 0.020, 1e-9);
    EXPECT_EQ(st.tStart, 2000.0);
    EXPECT_EQ(st.tEnd, 2000.020);

    testing::internal::CaptureStderr();
    for (int k = 21; k <= 40; ++k) Cycle(k % 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // only when asked for
    EXPECT_EQ(st.loopCount, 0);
    EXPECT_NEAR(streaming.MeanLoopTime(), (20 + 39) * 20 / 2 / 1000.0 / 20, 1e-9);
    Cycle(1);
    EXPECT_EQ(st.loopCount, 1);
}

// A sound operation failing in the cycle, in On or in Off stops streaming
// as Off would and says so once; On works again afterwards.
TEST_F(StreamingTest, FailingSoundOperationsStopStreamingWithOneMessage) {
    struct Case {
        std::string op;
        int cyclesFirst;  // cycles run before the failure is set
        std::string what;
        bool stopsFailToo = false;  // as when the sound server has gone
    };
    const Case cases[] = {
        {"CaptureBuffer.ReadBuffer", 0, "reading the capture buffer"},
        {"CaptureBuffer.ReadBuffer", 5, "reading the capture buffer", true},
        {"OutputBuffer.GetCurrentPosition", 1, "reading the output cursors"},
        {"OutputBuffer.WriteBuffer", 4, "writing the output buffer"},
        {"OutputBuffer.SetCurrentPosition", 2, "starting playback"},
        {"OutputBuffer.Play", 2, "starting playback"},
        {"CaptureBuffer.Start", -1, "starting capture"},
        {"CaptureBuffer.Stop", -2, "stopping capture"},
        {"OutputBuffer.Stop", -2, "stopping playback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Rig r;
        r.Load();
        if (c.cyclesFirst == -1) {
            r.card.Fail(c.op, 1);
            r.streaming.On();
        } else if (c.cyclesFirst == -2) {
            r.streaming.On();
            for (int i = 0; i < 4; ++i) r.Half();
            r.card.Fail(c.op, 1);
            r.streaming.Off();
        } else {
            r.streaming.On();
            for (int i = 0; i < c.cyclesFirst; ++i) r.Half();
            r.card.Fail(c.op);
            if (c.stopsFailToo) {
                r.card.Fail("CaptureBuffer.Stop");
                r.card.Fail("OutputBuffer.Stop");
            }
            // Two notifications wait; the second fails again or runs on.
            r.card.Advance(2 * kHalfFrames);
            r.poster.RunAll();
        }

        ASSERT_EQ(r.window.messages.size(), 1u);
        EXPECT_EQ(r.window.messages[0].first, "Vorlix SSB");
        EXPECT_THAT(r.window.messages[0].second,
                    HasSubstr("Sound streaming stopped: " + c.what + " failed (" + c.op +
                              ": simulated failure). Press On to try again."));
        EXPECT_FALSE(r.st.running || r.st.restartPending);
        if (!c.stopsFailToo) {
            EXPECT_FALSE(r.card.Capturing());
            EXPECT_FALSE(r.card.Playing());
        }

        // On tries again, and streaming comes back.
        r.card.HealAll();
        r.card.Log().Clear();
        r.streaming.On();
        for (int i = 0; i < 3; ++i) r.Half();
        EXPECT_EQ(r.window.messages.size(), 1u);
        EXPECT_TRUE(r.st.running);
        EXPECT_TRUE(r.card.Capturing());
        EXPECT_TRUE(r.card.Playing());
        EXPECT_EQ(r.card.Log().Count("OutputBuffer.Play(1)"), 1u);
        EXPECT_EQ(r.card.Log().Count("OutputBuffer.WriteBuffer"), 3u);
    }
}

// After On a new failure is reported again.
TEST_F(StreamingTest, OnClearsTheFailureReport) {
    Load();
    card.Fail("CaptureBuffer.Start");
    streaming.On();
    streaming.On();
    EXPECT_EQ(window.messages.size(), 2u);
}

}  // namespace
}  // namespace vorlix
