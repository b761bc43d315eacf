// A window stand-in for driving the streaming procedures in tests: events
// queue until the test (or ProcessPendingEvents) runs them, the clock is
// scripted or follows the simulated card, and every request to the window
// that matters to the procedures is logged next to the sound operations.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "audio/streaming.h"
#include "audio/window_services.h"

namespace vorlix::audio {

// Posted work waits until RunAll. Single-threaded: for the simulated card.
class QueuedEventPoster : public EventPoster {
public:
    void Post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
    // Runs what is queued, including work queued meanwhile.
    void RunAll() {
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
        }
    }
    size_t Pending() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
};

class SimWindow : public WindowServices, public DirectXEvent8 {
public:
    static constexpr intptr_t kHandle = 0x5a5a;

    SimWindow(SimSoundCard& card, QueuedEventPoster& poster) : card_(card), poster_(poster) {}

    // Where capture notifications go.
    void Attach(Streaming& streaming) { streaming_ = &streaming; }

    std::shared_ptr<SoundRoot> CreateSoundRoot() override { return card_.CreateRoot(); }
    intptr_t NativeHandle() override { return kHandle; }
    DirectXEvent8& CallbackTarget() override { return *this; }
    void ProcessPendingEvents() override {
        card_.Log().Add("Window.ProcessPendingEvents()");
        poster_.RunAll();
    }
    void EndProgram() override { card_.Log().Add("Window.EndProgram()"); }
    // Scripted readings first, then the card's clock.
    double ClockSeconds() override {
        if (!clockReadings.empty()) {
            const double t = clockReadings.front();
            clockReadings.pop_front();
            return t;
        }
        return static_cast<double>(card_.Now()) / 48000.0;
    }

    int16_t TuningPosition() override { return tuning; }
    void SpectrumReady(std::span<const float, kTransformSize>) override { ++spectra; }
    void ShowMessage(std::string_view title, std::string_view text) override {
        card_.Log().Add("Window.ShowMessage(" + std::string(title) + " | " + std::string(text) + ")");
        messages.emplace_back(title, text);
    }

    void DirectXEvent8_DXCallback(int32_t eventid) override {
        if (streaming_ != nullptr) streaming_->DirectXEvent8_DXCallback(eventid);
    }

    int16_t tuning = 1000;
    int spectra = 0;
    std::deque<double> clockReadings;
    std::vector<std::pair<std::string, std::string>> messages;

private:
    SimSoundCard& card_;
    QueuedEventPoster& poster_;
    Streaming* streaming_ = nullptr;
};

}  // namespace vorlix::audio
