#include "radio/rig_follower.h"
#include "radio/rigctld_port.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <pty.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "misbehaving_rigctld.h"
#include "rigctl_daemon.h"
#include "support/stall_watch.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using Clock = std::chrono::steady_clock;

// What a follower reported, gathered from its thread.
class Reports {
public:
    radio::RigFollower::Report Sink() {
        return [this](const radio::RigReport& r) {
            const std::lock_guard lock(mutex_);
            if (seen_.empty()) pthread_getcpuclockid(pthread_self(), &clock_);
            seen_.push_back(r);
        };
    }
    // The CPU time the follower's thread has taken, known from its first
    // report; valid while the follower lives.
    std::optional<double> FollowerCpuSeconds() {
        const std::lock_guard lock(mutex_);
        timespec t{};
        if (seen_.empty() || clock_gettime(clock_, &t) != 0) return std::nullopt;
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    std::vector<radio::RigReport> All() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits up to `seconds` for the report after the first `count`.
    std::optional<radio::RigReport> After(size_t count, double seconds = 10) {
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
    std::vector<radio::RigReport> seen_;
    clockid_t clock_{};
};

class RigFollowerTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::RigctlDaemon::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    radio::RigSettings Settings() const { return {.model = 2, .port = rigctld.Port()}; }

    test::TempDir dir;
    test::RigctlDaemon rigctld{dir.path()};
    Reports reports;
};

void ExpectFrequency(const std::optional<radio::RigReport>& r, double hz, bool again) {
    ASSERT_TRUE(r.has_value()) << "no report";
    EXPECT_EQ(r->kind, radio::RigReport::Kind::kFrequency) << r->reason;
    EXPECT_EQ(r->hz, hz);
    EXPECT_EQ(r->again, again);
}

void ExpectSilent(const std::optional<radio::RigReport>& r) {
    ASSERT_TRUE(r.has_value()) << "no report";
    EXPECT_EQ(r->kind, radio::RigReport::Kind::kSilent);
    EXPECT_FALSE(r->reason.empty());
}

TEST_F(RigFollowerTest, FollowsTheDialAndSaysOnceWhenTheRadioStopsAnswering) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(7053000)) << rigctld.Log();
    radio::RigFollower follower(Settings(), reports.Sink());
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
    std::optional<radio::RigReport> back = reports.After(steady + 1);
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
    radio::RigFollower follower(Settings(), reports.Sink());
    ExpectSilent(reports.After(0));
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(50313000)) << rigctld.Log();
    std::optional<radio::RigReport> first = reports.After(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->again);
    if (first->hz != 50313000) ExpectFrequency(reports.After(2), 50313000, false);
}

// The mode comes with the frequency, and each change of it is reported
// as a change of the frequency is.
TEST_F(RigFollowerTest, TheModeIsReportedWithTheFrequency) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(14200000)) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetMode("USB")) << rigctld.Log();
    radio::RigFollower follower(Settings(), reports.Sink());
    std::optional<radio::RigReport> r = reports.After(0);
    ExpectFrequency(r, 14200000, false);
    EXPECT_EQ(r->mode, "USB");
    for (const char* mode : {"PKTLSB", "CW", "AM", "LSB"}) {
        const size_t before = reports.Count();
        ASSERT_TRUE(rigctld.SetMode(mode)) << rigctld.Log();
        r = reports.After(before);
        ExpectFrequency(r, 14200000, false);
        EXPECT_EQ(r->mode, mode);
    }
}

// hamlib's own dummy radio, driven through hamlib rather than a rigctld.
TEST(HamlibRadio, TheDummyGivesItsFrequencyAndMode) {
    Reports seen;
    radio::RigFollower follower({.model = 1}, seen.Sink());
    const std::optional<radio::RigReport> r = seen.After(0);
    ExpectFrequency(r, 145000000, false);
    EXPECT_EQ(r->mode, "FM");
}

TEST(RigctldModes, TheModeIsTakenByHamlibsNameAndNothingElse) {
    struct Row {
        const char* line;
        std::optional<std::string> mode;
    };
    const Row rows[] = {
        {"USB", "USB"},
        {"PKTLSB", "PKTLSB"},
        {"D-STAR", "D-STAR"},
        {"C4FM", "C4FM"},
        {"RPRT -11", std::nullopt},
        {"", std::nullopt},
        {"usb", std::nullopt},
        {"2400", std::nullopt},
        {"USB 2400", std::nullopt},
        {"-USB", std::nullopt},
        {"ABCDEFGHIJKLMNOPQ", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(radio::RigctldPort::ModeName(r.line), r.mode) << r.line;
}

// A rigctld that tells no mode, or answers what is no mode, is followed on
// its frequency alone, without a word, and asked for the mode once per
// connection that gives frequencies; one that tells it has it reported.
TEST(RigFollowerFaults, ARadioWhoseModeCannotBeReadIsFollowedOnItsFrequency) {
    struct Case {
        std::string answer;  // to "m"
        std::string mode;    // reported
    };
    const Case cases[] = {
        {"PKTUSB\n2400", "PKTUSB"}, {"RPRT -11", ""}, {"usb\n2400", ""},
        {"USB\nwide", ""},          {"USB", ""},  // no passband: the answer times out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        test::MisbehavingRigctld server;
        server.AnswerMode(c.answer);
        Reports seen;
        radio::RigFollower follower({.model = 2, .port = server.Port()}, seen.Sink());
        std::optional<radio::RigReport> r = seen.After(0);
        ExpectFrequency(r, 7053000, false);
        EXPECT_EQ(r->mode, c.mode);
        for (const char* hz : {"14200000", "7074000"}) {
            const size_t before = seen.Count();
            server.Answer(test::MisbehavingRigctld::Mode::kAnswer, hz);
            r = seen.After(before);
            ExpectFrequency(r, std::stod(hz), false);
            EXPECT_EQ(r->mode, c.mode);
        }
        const std::vector<radio::RigReport> said = seen.All();
        EXPECT_EQ(said.size(), 3u) << "nothing but the frequencies";
        if (c.mode.empty()) {
            EXPECT_EQ(server.ModeQuestions(), 1) << "asked once";
        } else {
            EXPECT_GT(server.ModeQuestions(), 2) << "asked with every frequency";
        }
    }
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
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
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

// A serial port with nothing on it: a pseudo-terminal no one answers on.
class DeadSerialPort {
public:
    DeadSerialPort() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) name_ = name;
    }
    ~DeadSerialPort() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& Name() const { return name_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// Closing the window never waits for the radio: a call in progress is
// given up at once, whether it times out, hangs on a connection, reads a
// flood or waits inside hamlib for a serial radio that is not there, and
// nothing is reported after, nor is any thread left running.
TEST_F(RigFollowerTest, StoppingEndsAnyCallAtOnce) {
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    Unanswered hung;
    test::MisbehavingRigctld flood;
    flood.Answer(test::MisbehavingRigctld::Mode::kFlood);
    test::MisbehavingRigctld slow;
    slow.Answer(test::MisbehavingRigctld::Mode::kSlow);
    DeadSerialPort serial;
    ASSERT_FALSE(serial.Name().empty());
    struct Case {
        const char* what;
        radio::RigSettings settings;
    };
    const Case cases[] = {
        {"a call that times out", {.model = 2, .port = rigctld.Port()}},
        {"a connection that hangs", {.model = 2, .port = hung.Port()}},
        {"a flood", {.model = 2, .port = flood.Port()}},
        {"a slow answer", {.model = 2, .port = slow.Port()}},
        // An IC-7300 as hamlib drives it: its rig_open takes seconds of
        // time-outs on a port with nothing on it.
        {"hamlib opening a serial radio", {.model = 3073, .port = serial.Name()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports seen;
        auto follower = std::make_unique<radio::RigFollower>(c.settings, seen.Sink());
        if (c.settings.port == rigctld.Port()) {
            ASSERT_TRUE(seen.After(0).has_value());
            rigctld.Pause();
        }
        // Past the pause between readings, into a call.
        std::this_thread::sleep_for(c.settings.period + std::chrono::milliseconds(300));
        const size_t before = seen.Count();
        test::StallWatch watch;
        const auto start = Clock::now();
        follower.reset();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // What the machine held this process up meanwhile is its own doing.
        double stalled = 0;
        for (const double ms : watch.Stop()) stalled += ms / 1000;
        std::printf("%s: stopped in %.3f s, the machine stalled %.3f s of it\n", c.what, seconds, stalled);
        EXPECT_LT(seconds - stalled, 0.5) << "moments, with room for a busy machine; never a timeout";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(seen.Count(), before);
        rigctld.Resume();
    }
}

// A radio link that keeps failing is told once, in words that say what it
// does, and costs next to nothing: no core spun on a flood, no connection
// made several times a second.
TEST(RigFollowerFaults, ARadioThatKeepsFailingIsToldOnceAndCostsLittle) {
    using Mode = test::MisbehavingRigctld::Mode;
    struct Case {
        Mode mode;
        std::string answer;
        radio::RigReport::Kind kind;
        std::string reason;
    };
    const std::string flooded = "more than 256 bytes without a line end, \"" + std::string(40, '7') + "...\"";
    const Case cases[] = {
        {Mode::kFlood, "", radio::RigReport::Kind::kWrong, flooded},
        {Mode::kSlow, "7053000", radio::RigReport::Kind::kSilent, "no answer within 1 s"},
        {Mode::kAnswer, "RPRT -1", radio::RigReport::Kind::kWrong, "with an error (Invalid parameter)"},
        {Mode::kAnswer, "hello there", radio::RigReport::Kind::kWrong,
         "\"hello there\", which is no frequency"},
    };
    constexpr double kSeconds = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        test::MisbehavingRigctld server;
        server.Answer(c.mode, c.answer);
        Reports seen;
        auto follower = std::make_unique<radio::RigFollower>(
            radio::RigSettings{.model = 2, .port = server.Port()}, seen.Sink());
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        const std::optional<double> cpu = seen.FollowerCpuSeconds();
        const int connections = server.Connections();
        const auto start = Clock::now();
        follower.reset();
        const double stop = std::chrono::duration<double>(Clock::now() - start).count();
        const std::vector<radio::RigReport> said = seen.All();
        ASSERT_EQ(said.size(), 1u) << "told once";
        EXPECT_EQ(said[0].kind, c.kind);
        EXPECT_EQ(said[0].reason, c.reason);
        ASSERT_TRUE(cpu.has_value());
        std::printf("%s: %.3f s of CPU in %.0f s, %d connections, stopped in %.3f s\n", c.reason.c_str(), *cpu,
                    kSeconds, connections, stop);
        EXPECT_LT(*cpu, 0.03 * kSeconds) << "3 % of a core";
        EXPECT_LE(connections, kSeconds) << "a connection a second at most";
        EXPECT_LT(stop, 0.5);
    }
}

// Answers no radio tunes are refused: the last good frequency stands, and
// it is said once, until the radio gives a frequency again. The range is
// the one --lo takes, without 0.
TEST(RigFollowerFaults, FrequenciesNoRadioTunesAreRefused) {
    test::MisbehavingRigctld server;
    Reports seen;
    radio::RigFollower follower({.model = 2, .port = server.Port()}, seen.Sink());
    ExpectFrequency(seen.After(0), 7053000, false);
    struct Case {
        std::string answer;
        std::string reason;  // "" where it is taken
    };
    const Case cases[] = {
        {"nan", "nan Hz, which no radio tunes"},
        {"inf", "inf Hz, which no radio tunes"},
        {"1e30", "1e+30 Hz, which no radio tunes"},
        {"-7000000", "-7000000 Hz, which no radio tunes"},
        {"0", "0 Hz, which no radio tunes"},
        {"1000000000000.5", "1000000000000.5 Hz, which no radio tunes"},
        {"1e400", "\"1e400\", which is no frequency"},
        {"1000000000000", ""},
        {"135700.5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const size_t before = seen.Count();
        server.Answer(test::MisbehavingRigctld::Mode::kAnswer, c.answer);
        if (c.reason.empty()) {
            ExpectFrequency(seen.After(before), std::stod(c.answer), false);
            continue;
        }
        const std::optional<radio::RigReport> refused = seen.After(before);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->kind, radio::RigReport::Kind::kWrong);
        EXPECT_EQ(refused->reason, c.reason);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(seen.Count(), before + 1) << "said once";
        server.Answer(test::MisbehavingRigctld::Mode::kAnswer, "7053000");
        ExpectFrequency(seen.After(before + 1), 7053000, true);
    }
}

TEST(RigModels, HamlibsNamesAndWhatItDoesNotKnow) {
    EXPECT_EQ(radio::RigModelName(1), "Hamlib Dummy");
    EXPECT_EQ(radio::RigModelName(2), "Hamlib NET rigctl");
    for (const int model : {0, -1, 999999}) {
        EXPECT_EQ(radio::RigModelName(model), std::nullopt) << model;
        try {
            radio::RigFollower follower({.model = model}, [](const radio::RigReport&) {});
            ADD_FAILURE() << model << " was taken";
        } catch (const radio::RigError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "hamlib knows no radio model " + std::to_string(model) + " (rigctl --list lists them)");
        }
    }
}

// What cannot name a rigctld is refused at once, as the radio's model is;
// what can is followed, and said not to answer when nothing is there.
TEST(RigctldPorts, WhatNamesNoRigctldIsRefused) {
    for (const char* port :
         {"localhost:99999", "localhost:0", "localhost:rigctld", "localhost:", ":4532", "[::1", "[::1]4532"}) {
        SCOPED_TRACE(port);
        try {
            radio::RigFollower follower({.model = 2, .port = port}, [](const radio::RigReport&) {});
            ADD_FAILURE() << "taken";
        } catch (const radio::RigError& e) {
            EXPECT_EQ(std::string(e.what()), "the port " + std::string(port) +
                                                 " is no host:port of a rigctld, such as localhost:4532");
        }
    }
    for (const char* port : {"127.0.0.1:1", "localhost", "[::1]:1", "::1"}) {
        SCOPED_TRACE(port);
        Reports seen;
        radio::RigFollower follower({.model = 2, .port = port}, seen.Sink());
        const std::optional<radio::RigReport> r = seen.After(0);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, radio::RigReport::Kind::kSilent) << r->reason;
    }
}

}  // namespace
}  // namespace vorlix
