// The receiver on the devices listeners have: a headset that keeps a long
// latency of its own, and a front end on a sound card whose clock is not
// the speakers'. Made on a private PulseAudio as a pipe sink drained, and a
// pipe source fed, at a card's pace by the test's own threads. Judged as
// PlaybackPeriodTest judges, beside a plain loopback through devices made
// alike in the same seconds, with the other core busy; and by what the
// receiver says of its lead, its delay and the drift it found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "paced_pipe.h"
#include "sound_server_fixture.h"
#include "support/stall_watch.h"

namespace vorlix {
namespace {

using namespace test;

// When a headset that stops does so, once the receiver plays steadily.
constexpr double kStopAfterSeconds = 3;

struct Devices {
    const char* name;
    // The sink's FIFO; 0: the plain speaker. A sink writes a page (4096
    // bytes, 21 ms) at a time once a page is free, so a FIFO of one page
    // would run dry at every page: two pages are the least a card is like.
    int headsetPipeBytes;
    double capturePpm;  // the front end's clock against the system's
    double seconds;
    ServerKind server = ServerKind::kPulseAudio;
    // The headset stops taking sound for this long once, a few seconds in,
    // and goes on later by that much, both the receiver's and the loopback's.
    double headsetStopMs = 0;
};

void PrintTo(const Devices& d, std::ostream* out) { *out << d.name; }

// One "Output: ..." line of the receiver's.
struct Report {
    double leadMs = 0;
    std::optional<double> keptMs, driftPpm;
    double sinkMs = 0, delayMs = 0;
    unsigned rate = 0;
};

std::optional<Report> Parse(const std::string& line) {
    Report r;
    char kept[32] = {}, drift[32] = {};
    if (std::sscanf(
            line.c_str(),
            "Output: lead %lf ms (kept at %31s ms), sink latency %lf ms, delay to the ear %lf ms, drift "
            "%31s ppm, rate %u Hz",
            &r.leadMs, kept, &r.sinkMs, &r.delayMs, drift, &r.rate) != 6) {
        return std::nullopt;
    }
    if (std::string(kept) != "unknown") r.keptMs = std::atof(kept);
    if (std::string(drift) != "unknown") r.driftPpm = std::atof(drift);
    return r;
}

class DeviceClockTest : public SoundServerFixture, public testing::WithParamInterface<Devices> {
protected:
    void SetUp() override { StartServer(GetParam().server); }
};

TEST_P(DeviceClockTest, KeepsItsLeadWithoutRestartsOrDropouts) {
    const Devices& d = GetParam();
    // Matching two clocks is still asked for by VORLIX_MATCH_CLOCKS alone:
    // its measure of the drift can still take a lead moved by the servers
    // for a drift, so these cases run where asked, and in the soak.
    if (d.capturePpm != 0 && std::getenv("VORLIX_TEST_CLOCK_MATCHING") == nullptr) {
        GTEST_SKIP() << "clock matching is opt-in; set VORLIX_TEST_CLOCK_MATCHING=1 to run it";
    }
    TestWindow& window = *window_;
    const bool headset = d.headsetPipeBytes > 0;
    const double pipeMs = d.headsetPipeBytes / 4 / 48.0;

    const std::filesystem::path frontFifo = server_->AddPipeSource("frontend");
    ASSERT_FALSE(frontFifo.empty()) << server_->Log();
    std::filesystem::path earFifo, loopEarFifo;
    if (headset) {
        earFifo = server_->AddPipeSink("headset");
        loopEarFifo = server_->AddPipeSink("loophead");
        ASSERT_FALSE(earFifo.empty() || loopEarFifo.empty()) << server_->Log();
    } else {
        ASSERT_TRUE(server_->AddSink("loop")) << server_->Log();
    }
    // Clocks are matched when asked; the output buffer reads it when made.
    if (d.capturePpm != 0) setenv("VORLIX_MATCH_CLOCKS", "1", 1);
    window.streaming.SetDevices("frontend", headset ? "headset" : "");
    const bool created = window.streaming.CreateDevices();
    unsetenv("VORLIX_MATCH_CLOCKS");
    ASSERT_TRUE(created);
    ASSERT_TRUE(window.streaming.SetEvents());

    const std::string raw = "--raw --rate=48000 --channels=2 --format=s16le";
    Stalls stalls;
    {
        std::optional<PacedPipeWriter> front;
        front.emplace(frontFifo, d.capturePpm, kToneHz, kLoud);
        ASSERT_EQ(front->Error(), "");
        std::optional<PacedPipeReader> ear, loopEar;
        std::vector<Recording> recordings;
        if (headset) {
            ear.emplace(earFifo, d.headsetPipeBytes, File("speaker.raw"), d.headsetStopMs, kStopAfterSeconds);
            loopEar.emplace(loopEarFifo, d.headsetPipeBytes, File("loop.raw"), d.headsetStopMs,
                            kStopAfterSeconds);
            ASSERT_EQ(ear->Error() + loopEar->Error(), "");
        } else {
            recordings = {Record("speaker.monitor", "speaker.raw"), Record("loop.monitor", "loop.raw")};
            ASSERT_TRUE(AwaitRecordings(recordings)) << "the monitors give no sound";
        }
        Start({"sh", "-c",
               "parec --device=frontend --latency-msec=100 " + raw +
                   " | pacat --device=" + (headset ? "loophead" : "loop") + " --latency-msec=100 " + raw});
        Spinner busy(File("spinner.log"));
        StallWatch watch;
        const double on = Now();
        window.streaming.On();
        TestWindow::Run(d.seconds);
        window.streaming.Off();
        stalls.ms = watch.Stop();
        stalls.AddLateCapture(window.Poster().Times(), on);
        front.reset();
        if (headset) {
            TestWindow::Run(0.5 + pipeMs / 1000);
        } else {
            FinishRecordings(recordings);
        }
    }
    window.streaming.ShutDown();
    EXPECT_TRUE(window.messages.empty()) << window.messages.front();

    ASSERT_GE(PlaybackStarts(*log_), 1u) << "playback never started" << OverlapLines();
    const size_t restarts = PlaybackStarts(*log_) - 1;
    const Steadiness steady = CompareSteadiness(File("speaker.raw"), File("loop.raw"), 0.5, d.seconds - 1.5);
    std::vector<Report> reports;
    for (const std::string& line : stderr_->Lines("Output: lead")) {
        if (const auto r = Parse(line)) reports.push_back(*r);
    }
    ASSERT_FALSE(reports.empty()) << "the receiver told nothing of its lead";
    const Report& last = reports.back();
    // A pause of the machine longer than the lead empties the ring, and the
    // second it falls in, and the next, can show a lead far off.
    double worstLeadMs = 0;
    size_t leadsOff = 0;
    for (const Report& r : reports) {
        if (!r.keptMs) continue;
        worstLeadMs = std::max(worstLeadMs, std::abs(r.leadMs - *r.keptMs));
        leadsOff += std::abs(r.leadMs - *r.keptMs) >= kBlockMs / 2;
    }
    char told[200];
    std::snprintf(told, sizeof told,
                  "lead %.1f ms (up to %.1f ms off where it was kept), sink latency %.1f ms, delay to the ear "
                  "%.1f ms, drift %s ppm, rate %u Hz",
                  last.leadMs, worstLeadMs, last.sinkMs, last.delayMs,
                  last.driftPpm ? std::to_string(std::lround(*last.driftPpm)).c_str() : "unknown", last.rate);
    const std::string story = std::to_string(restarts) + " overlap restarts after the start; " + steady.Text() +
                              "; " + stalls.Text() + "; told: " + told + OverlapLines();

    EXPECT_LE(restarts, stalls.RestartsExplained(kLeadMs)) << story;
    ASSERT_TRUE(steady.heard) << "no steady tone from the receiver or the loopback; " << story;
    EXPECT_LE(steady.receiver.quiet, steady.loopback.quiet + stalls.QuietWindowsBeyondLead(kLeadMs)) << story;
    // The lead stays within half a block of where it was kept; a headset
    // that stopped keeps what it stopped for in the server, and the lead
    // grows by that once. Capture the server handed over a block or more
    // late shows in the lead of the second it falls in and the next, as a
    // pause of the machine does.
    if (d.headsetStopMs == 0) {
        EXPECT_LE(leadsOff, 2 * (stalls.Over(kLeadMs) + stalls.captureBursts)) << story;
    }
    // PipeWire 0.3.65 tells a pipe sink's latency as 0 through its
    // PulseAudio service (as it does a loopback's): there the delay told
    // would lack it.
    if (headset && d.server == ServerKind::kPulseAudio) {
        // What the FIFO holds: full, less what the reader took since the
        // sink last wrote, a page (4096 bytes) at most.
        const double pageMs = 4096 / 4 / 48.0;
        EXPECT_NEAR(last.sinkMs, pipeMs - pageMs / 2, pageMs / 2 + 3) << story;
    }
    if (d.capturePpm == 0) {
        // One clock: the stream keeps its nominal rate, and no sample of the
        // chain is resampled.
        EXPECT_EQ(stderr_->Lines("Output: the clocks differ").size(), 0u) << story;
        for (const Report& r : reports) ASSERT_EQ(r.rate, 48000u) << story;
    } else if (stalls.Over(kLeadMs) == 0 && stalls.captureBursts == 0 && restarts == 0) {
        // Told as measured before the loop steered: over the ten seconds or
        // so that a drift of 1000 ppm leaves before the lead must be kept.
        // A pause that empties the ring restarts that measure, and one that
        // brings capture late scatters it: only a run without is judged.
        ASSERT_TRUE(last.driftPpm) << story;
        EXPECT_NEAR(*last.driftPpm, d.capturePpm, std::max(20.0, 0.3 * std::abs(d.capturePpm))) << story;
    }
    std::printf("%s: %s\n", d.name, story.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceClockTest,
    testing::Values(Devices{"Headset32ms", 8192, 0, 15}, Devices{"Headset85ms", 16384, 0, 15},
                    Devices{"Headset340ms", 65536, 0, 15},
                    Devices{"HeadsetThatStops60ms", 8192, 0, 10, ServerKind::kPulseAudio, 60},
                    Devices{"CaptureFast300ppm", 0, 300, 30}, Devices{"CaptureSlow300ppm", 0, -300, 30},
                    Devices{"CaptureFast1000ppm", 0, 1000, 30}, Devices{"CaptureSlow1000ppm", 0, -1000, 30}),
    [](const testing::TestParamInfo<Devices>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vorlix
