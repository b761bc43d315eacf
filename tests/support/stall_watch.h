// Notices when this process could not run for a while (a busy or paused
// machine): a thread that wakes every 2 ms records each longer pause.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vorlix::test {

class StallWatch {
public:
    StallWatch() : thread_([this] { Watch(); }) {}
    ~StallWatch() { Stop(); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Ends the watch; the pauses of 10 ms or more, in ms.
    std::vector<double> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return stalls_;
    }

private:
    void Watch() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kTick = std::chrono::milliseconds(2);
        auto last = Clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(kTick);
            const auto now = Clock::now();
            const double late = std::chrono::duration<double, std::milli>(now - last - kTick).count();
            if (late >= 10) stalls_.push_back(late);
            last = now;
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<double> stalls_;
    std::thread thread_;
};

}  // namespace vorlix::test
