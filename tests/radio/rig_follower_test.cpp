#include "radio/rig_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "rigctl_daemon.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using Clock = std::chrono::steady_clock;

// What a follower reported, gathered from its thread.
class Reports {
public:
    RigFollower::Report Sink() {
        return [this](const RigReport& r) {
            const std::lock_guard lock(mutex_);
            seen_.push_back(r);
        };
    }
    // Waits up to `seconds` for the report after the first `count`.
    std::optional<RigReport> After(size_t count, double seconds = 10) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            {
                const std::lock_guard lock(mutex_);
                if (seen_.size() > count) return seen_[count];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
    size_t Count() {
        const std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::vector<RigReport> seen_;
};

class RigFollowerTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::RigctlDaemon::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    RigSettings Settings() const { return {.model = 2, .port = rigctld.Port()}; }

    test::TempDir dir;
    test::RigctlDaemon rigctld{dir.path()};
    Reports reports;
};

void ExpectFrequency(const std::optional<RigReport>& r, double hz, bool again) {
    ASSERT_TRUE(r.has_value()) << "no report";
    EXPECT_EQ(r->kind, RigReport::Kind::kFrequency) << r->reason;
    EXPECT_EQ(r->hz, hz);
    EXPECT_EQ(r->again, again);
}

void ExpectSilent(const std::optional<RigReport>& r) {
    ASSERT_TRUE(r.has_value()) << "no report";
    EXPECT_EQ(r->kind, RigReport::Kind::kSilent);
    EXPECT_FALSE(r->reason.empty());
}

TEST_F(RigFollowerTest, FollowsTheDialAndSaysOnceWhenTheRadioStopsAnswering) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(7053000)) << rigctld.Log();
    RigFollower follower(Settings(), reports.Sink());
    EXPECT_EQ(follower.Description(), "Hamlib NET rigctl at " + rigctld.Port());
    ExpectFrequency(reports.After(0), 7053000, false);

    // Each change once, as soon as a reading sees it.
    std::vector<double> latencies;
    for (const long long hz : {14200000LL, 7074000LL, 144300000LL, 10368100000LL}) {
        const size_t before = reports.Count();
        ASSERT_TRUE(rigctld.SetFrequency(hz)) << rigctld.Log();
        const auto set = Clock::now();
        ExpectFrequency(reports.After(before), static_cast<double>(hz), false);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - set).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("from rigctl's answer to the report: %.0f to %.0f ms\n", latencies.front(), latencies.back());
    // A radio that stays where it is says nothing more.
    const size_t steady = reports.Count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(reports.Count(), steady);

    // A rigctld that went away: said once, however long it stays away; a
    // new one answers with its own frequency.
    rigctld.Stop();
    ExpectSilent(reports.After(steady));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(reports.Count(), steady + 1);
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(3760000)) << rigctld.Log();
    std::optional<RigReport> back = reports.After(steady + 1);
    // The new rigctld may be read once before rigctl set it.
    if (back && back->hz != 3760000) back = reports.After(steady + 2);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->hz, 3760000);

    // One that stops answering on an open connection: the same.
    const size_t held = reports.Count();
    rigctld.Pause();
    ExpectSilent(reports.After(held));
    rigctld.Resume();
    ExpectFrequency(reports.After(held + 1), 3760000, true);
}

TEST_F(RigFollowerTest, ARadioThatDoesNotAnswerAtFirstIsFollowedOnceItDoes) {
    RigFollower follower(Settings(), reports.Sink());
    ExpectSilent(reports.After(0));
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(50313000)) << rigctld.Log();
    std::optional<RigReport> first = reports.After(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->again);
    if (first->hz != 50313000) ExpectFrequency(reports.After(2), 50313000, false);
}

// Closing the window must not wait on a radio that hangs for longer than
// the call in progress takes to time out.
TEST_F(RigFollowerTest, StoppingWaitsForOneCallAtMost) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    RigSettings settings = Settings();
    settings.timeout = std::chrono::milliseconds(300);
    auto follower = std::make_unique<RigFollower>(settings, reports.Sink());
    ExpectFrequency(reports.After(0), 145000000, false);
    rigctld.Pause();
    ExpectSilent(reports.After(1));
    // Past the pause between readings, into the next call.
    std::this_thread::sleep_for(settings.period + std::chrono::milliseconds(100));
    const auto start = Clock::now();
    follower.reset();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("stopped in %.2f s\n", seconds);
    EXPECT_LT(seconds, 5.0);
    rigctld.Resume();
}

TEST(RigModels, HamlibsNamesAndWhatItDoesNotKnow) {
    EXPECT_EQ(RigModelName(1), "Hamlib Dummy");
    EXPECT_EQ(RigModelName(2), "Hamlib NET rigctl");
    for (const int model : {0, -1, 999999}) {
        EXPECT_EQ(RigModelName(model), std::nullopt) << model;
        try {
            RigFollower follower({.model = model}, [](const RigReport&) {});
            ADD_FAILURE() << model << " was taken";
        } catch (const RigError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "hamlib knows no radio model " + std::to_string(model) + " (rigctl --list lists them)");
        }
    }
}

}  // namespace
}  // namespace vorlix
