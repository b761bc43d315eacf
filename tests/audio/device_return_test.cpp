// A device that goes while the receiver plays, and comes back, on real
// PulseAudio and PipeWire servers of the test's own, with the other core
// busy: the input's device (the band sink, whose monitor the receiver
// records, named with --source or the server's default) or the output's
// (the speaker sink). The servers move the streams elsewhere meanwhile, to
// where the receiver may hear its own output: it must never get into the
// chain. The user is told within a second, by the device's name, and the
// band reaches the chain again within two seconds of the device's return.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_tap.h"
#include "sound_server_fixture.h"

namespace vorlix {
namespace {

using namespace test;

// A second station, on another device: heard as 500 Hz, inside the passband.
constexpr double kOtherHz = kToneHz + 500;

// What the chain got, block by block: the receiver's own output is a real
// tone of 1 kHz on both channels, the band a complex tone at kToneHz.
class ChainInput : public audio::CaptureTap {
public:
    struct Block {
        double at;
        double own;    // amplitude at 1 kHz on the left channel
        double band;   // amplitude of the band's tone on the left channel
        double other;  // amplitude of kOtherHz on the left channel
    };
    void Captured(const int16_t* samples, size_t count) noexcept override {
        const std::vector<double> left = Channel(std::span(samples, count), 0);
        blocks.push_back(
            {Now(), ToneAmplitude(left, 1000), ToneAmplitude(left, kToneHz), ToneAmplitude(left, kOtherHz)});
    }
    void Stopped() noexcept override {}

    std::vector<Block> blocks;
};

// Whether the last block of a raw recording holds the band's tone.
bool HasTheBand(const std::filesystem::path& raw) {
    constexpr size_t kBytes = 2048 * 4;
    std::error_code none;
    const uintmax_t size = std::filesystem::file_size(raw, none);
    if (none || size < kBytes) return false;
    std::vector<int16_t> block(kBytes / 2);
    std::ifstream in(raw, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size / 4 * 4 - kBytes));
    in.read(reinterpret_cast<char*>(block.data()), kBytes);
    return in && ToneAmplitude(Channel(block, 0), kToneHz) > 0.5 * kLoud;
}

// What a shell command prints.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

// The name of the source that record stream `index` is on, as a client of
// its own finds it; empty when it finds none.
std::string SourceOf(const std::string& index) {
    std::map<std::string, std::string> names;
    std::istringstream sources(Output("pactl list sources short"));
    for (std::string number, name, rest; sources >> number >> name && std::getline(sources, rest);) {
        names[number] = name;
    }
    std::istringstream outputs(Output("pactl list source-outputs short"));
    for (std::string number, source, rest; outputs >> number >> source && std::getline(outputs, rest);) {
        if (number == index) return names[source];
    }
    return "";
}

// Moves record stream `index` to `device` as a user's mixer that stays open
// does, connected until another client finds the stream there. PipeWire's
// pulse layer acknowledges a move before it has handed it on to its session
// manager, over a connection of the moving client's own: a pactl that quits
// at once after the acknowledgement may take the move with it, and then
// nothing moved, for the user as for the receiver.
bool MoveRecordStream(const std::string& index, const std::string& device, double timeoutSeconds) {
    const std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), pa_mainloop_free);
    const std::unique_ptr<pa_context, void (*)(pa_context*)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "mixer"), [](pa_context* c) {
            pa_context_disconnect(c);
            pa_context_unref(c);
        });
    const double until = Now() + timeoutSeconds;
    const auto iterateUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (Now() > until) return false;
            pa_mainloop_iterate(loop.get(), 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    const auto settled = [&] {
        const pa_context_state_t state = pa_context_get_state(context.get());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!iterateUntil(settled) || pa_context_get_state(context.get()) != PA_CONTEXT_READY) return false;
    int moved = -1;
    pa_operation* op = pa_context_move_source_output_by_name(
        context.get(), static_cast<uint32_t>(std::stoul(index)), device.c_str(),
        [](pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }, &moved);
    if (op == nullptr) return false;
    pa_operation_unref(op);
    if (!iterateUntil([&] { return moved != -1; }) || moved != 1) return false;
    return iterateUntil([&] { return SourceOf(index) == device; });
}

struct Case {
    ServerKind kind;
    bool namedSource;  // --source band.monitor, else the server's default
    const char* gone;  // the sink unloaded: "band" (the input) or "speaker" (the output)
};

std::string CaseName(const Case& c) {
    return KindName(c.kind) + (std::string(c.gone) == "band" ? "_Input" : "_Output") +
           (c.namedSource ? "_NamedSource" : "_DefaultSource");
}

class DeviceReturnTest : public SoundServerFixture, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override { StartServer(GetParam().kind); }

    // Streaming on, and cycles running. How soon they begin is not what
    // these tests are about: on a loaded machine the first capture may take
    // a few blocks longer than usual.
    void StartListening() {
        ASSERT_NO_FATAL_FAILURE(WarmUp({{"band.monitor", 200}}));
        ASSERT_TRUE(window_->streaming.CreateDevices());
        ASSERT_TRUE(window_->streaming.SetEvents());
        window_->streaming.On();
        for (const double until = Now() + 5.0; window_->cycleSeconds.size() <= 5 && Now() < until;) {
            TestWindow::Run(0.05);
        }
        ASSERT_GT(window_->cycleSeconds.size(), 5u);
        ASSERT_TRUE(window_->messages.empty()) << window_->messages.front();
    }

    // A tone, steady and loud, for longer than the test runs: the band's
    // into the band sink, unless told otherwise.
    ChildProcess* PlaySteadyBand(const std::string& sink = "band", double hz = kToneHz) {
        const std::string file = "steady-" + std::to_string(static_cast<int>(hz)) + ".raw";
        if (!std::filesystem::exists(File(file))) {
            const std::vector<int16_t> iq = ComplexTone(hz, kLoud, static_cast<int>(30 * kRate));
            std::ofstream(File(file), std::ios::binary)
                .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * 2));
        }
        return Start(
            RawArgs({"pacat", "--playback", "--device=" + sink, "--latency-msec=300", File(file).string()}));
    }
};

TEST_P(DeviceReturnTest, TheChainNeverHearsTheReceiverAndTheBandComesBack) {
    const Case& c = GetParam();
    const bool input = std::string(c.gone) == "band";
    const std::string device = input ? "band.monitor" : "speaker";
    TestWindow& window = *window_;
    ChainInput chain;
    window.streaming.SetCaptureTap(&chain);
    window.streaming.SetDevices(c.namedSource ? "band.monitor" : "", "");
    ChildProcess* player = PlaySteadyBand();
    ASSERT_NO_FATAL_FAILURE(StartListening());

    double gone = 0, removed = 0, back = 0, served = 0;
    {
        Spinner busy(File("spinner.log"));
        TestWindow::Run(1.5);
        const std::string module = server_->SinkModule(c.gone);
        ASSERT_FALSE(module.empty()) << server_->Log();
        gone = Now();
        ASSERT_TRUE(server_->Pactl({"unload-module", module})) << server_->Log();
        // Gone by now, at the latest; pactl itself may take long to start
        // on a busy machine.
        removed = Now();
        TestWindow::Run(2.0);
        back = Now();
        ASSERT_TRUE(server_->AddSink(c.gone)) << server_->Log();
        // The band's player went with its sink, or the server moved it: a
        // PulseAudio server moves the streams of its default sink to one that
        // comes back, whatever device they named.
        EXPECT_TRUE(player->Stop());
        PlaySteadyBand();
        // A new null sink renders a first block of up to seconds before it
        // serves anyone, where a sound card serves at once: the band is back
        // when a plain recorder of its monitor has it.
        const Recording plain = Record("band.monitor", "plain.raw", 10);
        while (Now() < back + 6.0) {
            TestWindow::Run(0.02);
            if (served == 0 && HasTheBand(File(plain.file))) served = Now();
            if (served != 0 && Now() > served + 2.5) break;
        }
    }
    window.streaming.Off();
    window.streaming.ShutDown();

    // Never the receiver's own output, at a tenth of its level or more.
    std::string heardOwn;
    for (const ChainInput::Block& b : chain.blocks) {
        if (b.own > 0.1 * kHeardLoud) {
            char line[96];
            std::snprintf(line, sizeof line, " %.0f ms (%.0f)", (b.at - gone) * 1000, b.own);
            heardOwn += line;
        }
    }
    EXPECT_EQ(heardOwn, "") << "the chain got the receiver's own output at (ms after the device went):";

    // Told, by name, within a second, and again once it is back.
    std::string told;
    bool toldGone = false, toldBack = false;
    for (const TestWindow::Notice& n : window.notices) {
        told += "\n  " + std::to_string(static_cast<int>((n.at - gone) * 1000)) + " ms: " + n.text;
        if (n.text.find(device) == std::string::npos) continue;
        if (n.at >= gone && n.at <= removed + 1.0 && n.text.find("went away") != std::string::npos)
            toldGone = true;
        if (n.at >= back && n.text.find("is back") != std::string::npos) toldBack = true;
    }
    EXPECT_TRUE(toldGone) << "no notice naming " << device << " within 1 s; unloading it took "
                          << static_cast<int>((removed - gone) * 1000) << " ms; the notices:" << told;
    EXPECT_TRUE(toldBack) << "no notice that " << device << " is back; the notices:" << told;
    for (const std::string& m : window.messages) {
        EXPECT_EQ(m.find("Sound streaming stopped"), std::string::npos) << m;
    }

    // The band, at its level, before the device went and within 2 s of its
    // return.
    const auto bandFrom = [&](double from) -> double {
        for (const ChainInput::Block& b : chain.blocks) {
            if (b.at >= from && b.band > 0.5 * kLoud) return b.at - from;
        }
        return -1;
    };
    ASSERT_GE(bandFrom(0), 0) << "the band never reached the chain";
    ASSERT_GT(served, 0) << "a plain recorder did not have the band within 6 s of the device's return";
    const double again = bandFrom(back);
    const std::string story = " ms after the device came back, a plain recorder of the band " +
                              std::to_string(static_cast<int>((served - back) * 1000)) +
                              " ms after; notices:" + told;
    std::printf("%s: the band back in the chain %.0f%s\n", CaseName(c).c_str(), again * 1000, story.c_str());
    std::string levels;
    for (const ChainInput::Block& b : chain.blocks) {
        if (b.at >= back - 0.2)
            levels += " " + std::to_string(static_cast<int>((b.at - back) * 1000)) + ":" +
                      std::to_string(static_cast<int>(b.band));
    }
    ASSERT_GE(again, 0) << "the band never reached the chain again; the notices:" << told
                        << "\nthe band's level in the chain, by ms after the device came back:" << levels;
    EXPECT_LE(again - (served - back), 2.0) << again * 1000 << story;
}

// The user moves the input to another device while the one it was on is
// still there: it stays where the user put it, and the user is told.
class UserMoveTest : public DeviceReturnTest {};

TEST_P(UserMoveTest, TheInputStaysWhereTheUserMovesIt) {
    TestWindow& window = *window_;
    ChainInput chain;
    window.streaming.SetCaptureTap(&chain);
    window.streaming.SetDevices(GetParam().namedSource ? "band.monitor" : "", "");
    ASSERT_TRUE(server_->AddSink("other")) << server_->Log();
    PlaySteadyBand();
    PlaySteadyBand("other", kOtherHz);
    ASSERT_NO_FATAL_FAILURE(StartListening());
    const std::string ours = server_->StreamOf("source-outputs", "Vorlix SSB test");
    ASSERT_FALSE(ours.empty()) << server_->Log();
    double moved = 0;
    {
        Spinner busy(File("spinner.log"));
        TestWindow::Run(1.0);
        moved = Now();
        // Moved from a thread of its own: the window's keeps streaming.
        std::future<bool> move =
            std::async(std::launch::async, [&] { return MoveRecordStream(ours, "other.monitor", 3.0); });
        TestWindow::Run(3.0);
        ASSERT_TRUE(move.get()) << "the server did not move the input to other.monitor\n" << server_->Log();
    }
    window.streaming.Off();
    window.streaming.ShutDown();

    std::string told;
    for (const TestWindow::Notice& n : window.notices) told += "\n  " + n.text;
    ASSERT_EQ(window.notices.size(), 1u) << told;
    EXPECT_EQ(window.notices[0].text, "The input now comes from other.monitor.");
    // From a second after the move to the end: the other station alone.
    size_t blocks = 0, other = 0;
    std::string without;
    for (const ChainInput::Block& b : chain.blocks) {
        if (b.at < moved + 1.0) continue;
        ++blocks;
        if (b.other > 0.5 * kLoud) {
            ++other;
        } else {
            without += " " + std::to_string(static_cast<int>((b.at - moved) * 1000)) + ":" +
                       std::to_string(static_cast<int>(b.other));
        }
        EXPECT_LT(b.band, 0.1 * kLoud) << "the band again " << (b.at - moved) * 1000 << " ms after the move";
    }
    EXPECT_GE(blocks, 5u) << "too few blocks to tell";
    EXPECT_GE(other, blocks * 9 / 10) << "the other station in only " << other << " of " << blocks
                                      << " blocks; without it, by ms after the move (level):" << without;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const ServerKind kind : {ServerKind::kPulseAudio, ServerKind::kPipeWire}) {
        for (const char* gone : {"band", "speaker"}) {
            for (const bool named : {true, false}) cases.push_back({kind, named, gone});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceReturnTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) { return CaseName(param.param); });

INSTANTIATE_TEST_SUITE_P(
    Devices, UserMoveTest,
    testing::Values(Case{ServerKind::kPulseAudio, true, ""}, Case{ServerKind::kPipeWire, true, ""},
                    Case{ServerKind::kPulseAudio, false, ""}, Case{ServerKind::kPipeWire, false, ""}),
    [](const testing::TestParamInfo<Case>& param) {
        return KindName(param.param.kind) + (param.param.namedSource ? "_NamedSource" : "_DefaultSource");
    });

}  // namespace
}  // namespace vorlix
