#include "radio/rig_follower.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    ASSERT_EQ(reports.Count(), 1u);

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

// A listening socket that takes no connection: once its queue is full, a
// new connection waits for minutes, as one to a host that went away does.
class Unanswered {
public:
    Unanswered() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), size);
            fillers_.push_back(fd);
        }
    }
    ~Unanswered() {
        for (const int fd : fillers_) close(fd);
        if (listener_ >= 0) close(listener_);
    }
    std::string Port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Closing the window waits for a call to the radio to give up, but not
// for one that hangs: then the follower goes after two timeouts and a
// second, and reports nothing more.
TEST_F(RigFollowerTest, StoppingWaitsTwoTimeoutsAtMost) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    Unanswered hung;
    struct Case {
        const char* what;
        std::string port;
    };
    for (const Case& c : {Case{"a call that times out", rigctld.Port()}, Case{"a call that hangs", hung.Port()}}) {
        SCOPED_TRACE(c.what);
        Reports seen;
        RigSettings settings = Settings();
        settings.port = c.port;
        auto follower = std::make_unique<RigFollower>(settings, seen.Sink());
        if (c.port == rigctld.Port()) {
            ASSERT_TRUE(seen.After(0).has_value());
            rigctld.Pause();
        }
        // Past the pause between readings, into a call.
        std::this_thread::sleep_for(settings.period + std::chrono::milliseconds(100));
        const size_t before = seen.Count();
        const auto start = Clock::now();
        follower.reset();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%s: stopped in %.2f s\n", c.what, seconds);
        EXPECT_LT(seconds, 2 * 1.0 + 1 + 2) << "two timeouts and a second, and room for a busy machine";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(seen.Count(), before);
        rigctld.Resume();
    }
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
