// The streaming cycle on a simulated card with a recording tapped in, and
// what the tests of recordings share.
#pragma once

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "audio/sim/sim_window.h"
#include "audio/streaming.h"
#include "iqfile/block_recorder.h"
#include "receiver/receiver_state.h"
#include "support/wav_files.h"

namespace vorlix::test {

// The recorder posts from its writer thread, which the single-threaded
// poster of the simulated window does not allow.
class ThreadSafePoster : public audio::EventPoster {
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
inline bool Eventually(const std::function<bool()>& done) {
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
inline std::pair<int16_t, int16_t> Band(int64_t frame) {
    const double t = static_cast<double>(frame) / 48000.0;
    const double a = 2 * M_PI * 2609.375 * t;
    const double b = 2 * M_PI * -9000.0 * t;
    return {static_cast<int16_t>(std::lround(6000 * std::cos(a) + 3000 * std::cos(b))),
            static_cast<int16_t>(std::lround(6000 * std::sin(a) + 3000 * std::sin(b)))};
}

// `older` is what FILE held before the program started; `path` a FILE
// elsewhere than the rig's own directory.
// The streaming cycles on a simulated card, with a recorder tapped in:
// on the capture side or the playback side, as the recorder is made for.
template <typename Recorder>
struct RecordingRigOf {
    explicit RecordingRigOf(iqfile::BlockRecorder::Options options = {}, std::optional<std::string> older = {},
                            std::string where = {})
        : path(where.empty() ? dir / "band.wav" : where) {
        window.Attach(streaming);
        card.SetCaptureSignal(Band);
        if (older) test::WriteBytes(path, *older);
        recorder = std::make_unique<Recorder>(
            path, recorderPoster, [this](const std::string& text) { told.push_back(text); },
            std::move(options));
        if constexpr (std::is_base_of_v<audio::CaptureTap, Recorder>) {
            streaming.SetCaptureTap(recorder.get());
        } else {
            streaming.SetPlaybackTap(recorder.get());
        }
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
            const std::vector<int16_t> ring = card.OutputContents();
            const auto at = ring.begin() + st.outStart / 2;
            written.insert(written.end(), at, at + kBlockSamples);
            input.insert(input.end(), st.inSamples.begin(), st.inSamples.begin() + kBlockSamples);
        }
    }
    void Halves(int n) {
        for (int i = 0; i < n; ++i) Half();
    }
    // Waits for the recorder's messages to reach the window, `count` in all.
    bool Told(size_t count) {
        return Eventually([&] {
            recorderPoster.RunAll();
            return told.size() >= count;
        });
    }
    // Waits for Off to have put `frames` frames under `name`.
    bool Holds(const std::string& name, int64_t frames) {
        return Eventually([&] {
            SF_INFO info{};
            SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
            if (f != nullptr) sf_close(f);
            return f != nullptr && info.frames == frames;
        });
    }
    // The first `blocks` blocks the chain was given.
    std::vector<int16_t> Input(size_t blocks) const {
        return {input.begin(), input.begin() + static_cast<long>(blocks * kBlockSamples)};
    }

    test::TempDir dir;
    std::string path;
    audio::QueuedEventPoster poster;
    ThreadSafePoster recorderPoster;
    audio::SimSoundCard card{poster};
    std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
    ReceiverState& st = *state;
    audio::SimWindow window{card, poster};
    audio::Streaming streaming{st, window};
    std::unique_ptr<Recorder> recorder;
    std::vector<std::string> told;
    std::vector<int16_t> output;
    // The blocks as they stand in the card's output ring once written.
    std::vector<int16_t> written;
    std::vector<int16_t> input;
};

}  // namespace vorlix::test
