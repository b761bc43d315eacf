// What the tests of the receiver on real sound servers share: the window's
// part on a Qt event loop, a private server with the test's own players and
// recorders, and the measures of what the machine did meanwhile.
//
// The recorders ask for no short latency, as a user's programs mostly do,
// so that the receiver's own stream sets how often the server takes sound
// from it. A plain loopback (parec | pacat) through the same server in the
// same seconds tells what the server did to any client.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/logging_sound.h"
#include "audio/streaming.h"
#include "child_process.h"
#include "private_sound_server.h"
#include "sound_analysis.h"
#include "support/signals.h"

namespace vorlix::test {

inline constexpr int16_t kTuning = 1000;
inline constexpr double kToneHz = CarrierHz(kTuning) - 1000;  // heard as 1 kHz
inline constexpr double kLoud = 8000, kQuiet = 4000;          // the input halves at kStepSeconds
inline constexpr double kStepSeconds = 3.0;
inline constexpr double kInputSeconds = 8.0;
inline constexpr double kRunSeconds = 5.0;
// What the chain makes of a complex tone of amplitude A: A/32768*10000*sqrt 2.
inline const double kHeardLoud = kLoud / 32768 * 10000 * std::sqrt(2.0);
inline const double kHeardQuiet = kQuiet / 32768 * 10000 * std::sqrt(2.0);

// How much of the ring lies ahead of the byte being heard when a block is
// written: two blocks, less the server's own share of a few ms.
inline constexpr double kLeadMs = 60;
inline constexpr double kBlockMs = 2048 / 48.0;

double Now();

// Queues work for the Qt thread, and notes when the sound thread did so: a
// capture notification comes late either because the server delivered the
// sound late or because this process could not take it.
class QtPoster : public audio::EventPoster {
public:
    void Post(std::function<void()> work) override;
    std::vector<double> Times() const;

private:
    mutable std::mutex mutex_;
    std::vector<double> times_;
};

// The pauses between successive times beyond a block and a half, in ms.
std::vector<double> LatePauses(const std::vector<double>& times);
// " 12 34" or " none".
std::string Text(const std::vector<double>& ms);

// The window's part, on a Qt event loop without widgets.
class TestWindow : public audio::WindowServices, public audio::DirectXEvent8 {
public:
    TestWindow(ReceiverState& st, std::shared_ptr<audio::OperationLog> log)
        : st_(st), log_(std::move(log)), streaming(st, *this) {}

    std::shared_ptr<audio::SoundRoot> CreateSoundRoot() override;
    intptr_t NativeHandle() override { return 0; }
    audio::DirectXEvent8& CallbackTarget() override { return *this; }
    void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
    void EndProgram() override { ended = true; }
    double ClockSeconds() override { return Now(); }
    int16_t TuningPosition() override { return kTuning; }
    void SpectrumReady(std::span<const float, kTransformSize>) override {}
    void ShowMessage(std::string_view, std::string_view text) override { messages.emplace_back(text); }
    // Among the messages, as a window shows them too, and with the time it came.
    void ShowNotice(std::string_view text) override {
        notices.push_back({Now(), std::string(text)});
        ShowMessage(audio::kProgramName, text);
    }
    void DirectXEvent8_DXCallback(int32_t eventid) override;

    // Runs the event loop for a while.
    static void Run(double seconds);

    const QtPoster& Poster() const { return poster_; }

private:
    ReceiverState& st_;
    std::shared_ptr<audio::OperationLog> log_;
    QtPoster poster_;

public:
    audio::Streaming streaming;
    std::vector<std::string> messages;
    struct Notice {
        double at;
        std::string text;
    };
    std::vector<Notice> notices;
    bool ended = false;
    std::vector<double> cycleSeconds;
    std::vector<double> cycleStarts;
};

std::vector<std::string> RawArgs(std::vector<std::string> args);
std::vector<int16_t> ReadRaw(const std::filesystem::path& file);

// Keeps one core busy while it lives, as another program on a desktop does.
class Spinner {
public:
    explicit Spinner(const std::filesystem::path& log);

private:
    ChildProcess process_;
};

// What this machine did to the test: the pauses of the test process.
struct Stalls {
    std::vector<double> ms;
    size_t lateCaptures = 0;  // pauses of `ms` that were capture handed over late
    // Capture handed over a whole block late, which comes as two blocks at
    // once. The ring's lead bridges it: it explains no overlap restart, but
    // it scatters the lead that the drift is measured from.
    size_t captureBursts = 0;
    // The overlap restarts that what the machine and the server did explain:
    // pauses the ring's lead cannot bridge.
    size_t RestartsExplained(double leadMs) const { return Over(leadMs); }

    double Longest() const;
    size_t Over(double limit) const;
    // Sound the ring's lead cannot bridge: what each pause lasted beyond it.
    double BeyondLead(double leadMs) const;
    // The 20 ms windows that pauses beyond the lead can have left quiet:
    // each such pause's excess, and the window it began in.
    size_t QuietWindowsBeyondLead(double leadMs) const;
    // "this machine stalled N times beyond the lead, up to M ms, L of those
    // pauses capture handed over late, B of them by a block or more".
    std::string Text() const;
    // Capture that the server handed over late, by as much as each pause
    // between the notifications posted from `since` on went beyond a block:
    // the server's doing, for the sound thread posts each one at once.
    void AddLateCapture(const std::vector<double>& postTimes, double since);
};

// This process's stderr goes to a file while the object lives, so that a
// test can quote what the receiver said there (VORLIX_LOOP_TIME's lines);
// it is copied back to the real stderr at the end.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The lines said so far that begin with `prefix`.
    std::vector<std::string> Lines(std::string_view prefix) const;

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// Playback starts of the output buffer the log recorded so far.
size_t PlaybackStarts(const audio::OperationLog& log);

// Of the receiver's output and the loopback, recorded in the same seconds
// from `skipSeconds` after each one's onset for `seconds`: the quiet 20 ms
// windows of both.
struct Steadiness {
    bool heard = false;                               // both have an onset and that much recorded after it
    double receiverSeconds = 0, loopbackSeconds = 0;  // recorded after the onset
    Quiet receiver, loopback;
    std::string Text() const;
};
Steadiness CompareSteadiness(const std::filesystem::path& receiverRaw, const std::filesystem::path& loopbackRaw,
                             double skipSeconds, double seconds);

// A private server started for the test, the window on it, and the
// programs the test started, stopped when it ends.
class SoundServerFixture : public testing::Test {
protected:
    // Skips the test when the server's programs are missing.
    void StartServer(ServerKind kind);
    void TearDown() override;
    void StopChildren();
    std::filesystem::path File(const std::string& name) const { return server_->Folder() / name; }
    ChildProcess* Start(const std::vector<std::string>& argv);
    // The tone of kToneHz, loud for kStepSeconds, then quiet, into the band.
    ChildProcess* PlayBand();
    // A recorder and the raw file it writes.
    struct Recording {
        ChildProcess* recorder;
        std::string file;
    };
    // Records `device` into `file`, `latencyMs` 0 asking for no particular
    // latency, as most recorders do: the server then leaves the period to
    // the streams that play, and sends the sound in pieces of up to seconds.
    Recording Record(const std::string& device, const std::string& file, int latencyMs = 0);
    // Waits until each recording has sound: an idle null sink renders its
    // first block, of up to seconds, before it serves a new recorder, where a
    // sound card would serve it at once. False after `timeoutSeconds`.
    bool AwaitRecordings(const std::vector<Recording>& recordings, double timeoutSeconds = 6.0);
    // Once the sound has stopped: waits until each recording has all of
    // it, then stops its recorder.
    void FinishRecordings(const std::vector<Recording>& recordings, double timeoutSeconds = 8.0);
    // Recorders that stay on these monitors, each asking its latency, from
    // when they have sound: the sinks are past their first long block, and
    // render at the pace the recorders and the receiver ask for.
    struct Monitor {
        std::string device;
        int latencyMs;
    };
    void WarmUp(const std::vector<Monitor>& monitors);
    // The band through a plain parec | pacat with 100 ms in hand each, into
    // a sink of its own, recorded into `file`.
    Recording StartLoopback(const std::string& file);
    // The overlap restarts the receiver reported on stderr so far: how
    // many, and the first few from the `from`th on, for failure messages.
    size_t OverlapLineCount() const;
    std::string OverlapLines(size_t from = 0) const;
    // Streaming on for half a second, and longer until six cycles have
    // run; no message came.
    void StartStreaming();
    // Recorders of the receiver's output and of the loopback, which have
    // sound when this returns.
    std::vector<Recording> ListenToOutputAndLoopback(const std::string& outputFile,
                                                     const std::string& loopbackFile);

    std::unique_ptr<PrivateSoundServer> server_;
    std::unique_ptr<QCoreApplication> app_;
    std::shared_ptr<audio::OperationLog> log_ = std::make_shared<audio::OperationLog>();
    std::unique_ptr<ReceiverState> state_ = std::make_unique<ReceiverState>();
    std::unique_ptr<TestWindow> window_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    std::unique_ptr<StderrCapture> stderr_;
    int warmUps_ = 0;
    // The size of each recording's first piece of sound, in bytes.
    std::map<std::string, uintmax_t> firstPiece_;
};

}  // namespace vorlix::test
