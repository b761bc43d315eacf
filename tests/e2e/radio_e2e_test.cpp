// The real window under Xvfb on a private sound server, as a user with a
// radio meets it: the upper sideband from the device an option names, a
// station tuned by one click on the display, and the radio followed
// through a real rigctld.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "private_sound_server.h"
#include "receiver/sideband.h"
#include "misbehaving_rigctld.h"
#include "rigctl_daemon.h"
#include "sound_analysis.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using test::Contents;
using test::RunToEnd;

std::string Hz(double hz) { return std::to_string(hz); }

class RadioEndToEnd : public testing::TestWithParam<test::ServerKind> {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForHeadlessRun(GetParam());
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<test::PrivateSoundServer>(GetParam());
        ASSERT_TRUE(server_->Start()) << server_->Log();
        dir_ = server_->Folder().string();
        setenv("SPEAKER_MONITOR", "speaker.monitor", 1);
    }

    // Writes dir/band.wav, 30 s of the CW beacons `beacons` ("HZ@DB") in
    // a little noise.
    void WriteBand(const std::vector<std::string>& beacons) {
        std::vector<std::string> args = {VORLIX_BAND_EXE};
        for (const std::string& b : beacons) args.insert(args.end(), {"--carrier", b});
        args.insert(args.end(), {"--noise", "-70", "--duration", "30", dir_ + "/band.wav"});
        ASSERT_EQ(RunToEnd(args, dir_ + "/band.log", 60), 0) << Contents(dir_ + "/band.log");
    }

    // A script that starts vorlix-ssb with `options` and PULSE_SOURCE set to
    // `source`.
    std::string Receiver(const std::string& options, const std::string& source = "band.monitor") {
        const std::string path = dir_ + "/receiver.sh";
        std::ofstream(path) << "#!/bin/sh\nPULSE_SOURCE=" << source << " exec '" << VORLIX_SSB_EXE << "' "
                            << options << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    std::vector<std::string> Headless(const std::string& receiver, const std::string& position,
                                      int seconds) const {
        return {VORLIX_RECEIVE_HEADLESS, receiver,     dir_ + "/band.wav", position,
                std::to_string(seconds), dir_ + "/out"};
    }

    // What the window played, left channel, from half a second in.
    std::vector<double> Heard() {
        const test::Sound heard = test::ReadSound(dir_ + "/out/heard.wav");
        EXPECT_GT(heard.info.frames, 48000 * 2) << "at least two of the three seconds recorded";
        std::vector<double> left = test::Channel(heard.samples, 0);
        EXPECT_EQ(test::ChannelsDiffer(heard.samples, test::FlushDropoutFrames(GetParam())), "");
        left.erase(left.begin(), left.begin() + std::min<size_t>(left.size(), 24000));
        return left;
    }

    static test::ToneLevel Level(const std::vector<double>& left, double hz) {
        return test::MedianToneLevel(left, hz, 0, left.size() / test::kWindowFrames);
    }

    std::unique_ptr<test::PrivateSoundServer> server_;
    std::string dir_;
};

// A -12 dB beacon, as heard: scaled to the output's 10000 and by sqrt 2
// for the sum of the real and imaginary parts.
const double kExpected = std::pow(10.0, -12 / 20.0) * std::sqrt(2.0) * 10000;

// --usb hears the station 1 kHz above the carrier and not one as strong
// 1.5 kHz below it; --source takes the band over what PULSE_SOURCE says.
TEST_P(RadioEndToEnd, TheUpperSidebandFromTheDeviceTheOptionNames) {
    constexpr int kPosition = 20;
    const double carrier = CarrierHz(Sideband::kUpper, kPosition);
    WriteBand({Hz(carrier + 1000) + "@-12", Hz(carrier - 1500) + "@-12"});
    const std::string receiver = Receiver("--usb --source band.monitor", "no-such-source");
    ASSERT_EQ(RunToEnd(Headless(receiver, std::to_string(kPosition), 3), dir_ + "/run.log", 120), 0)
        << Contents(dir_ + "/run.log") << Contents(dir_ + "/out/receive.log");
    const std::vector<double> left = Heard();
    const test::ToneLevel wanted = Level(left, 1000);
    EXPECT_NEAR(20 * std::log10(wanted.amplitude / kExpected), 0.0, 1.0) << wanted.amplitude;
    EXPECT_GT(wanted.purity, 0.9);
    const test::ToneLevel other = Level(left, 1500);
    EXPECT_LT(other.amplitude, 0.05 * kExpected) << "the lower sideband's station 26 dB down at least";
    std::printf(
        "upper sideband: the station %+.2f dB from its level, purity %.3f; the other side's %.1f dB below it\n",
        20 * std::log10(wanted.amplitude / kExpected), wanted.purity,
        20 * std::log10(wanted.amplitude / other.amplitude));
}

// A right click on a station's column tunes it in about 1 kHz from the
// carrier: a beacon at the column's own frequency is heard at 1007.8 Hz.
TEST_P(RadioEndToEnd, AClickOnTheDisplayTunesTheStationIn) {
    constexpr int kColumn = 150;
    WriteBand({Hz((10 * kColumn - 2042) * kBinHz) + "@-12", "9000@-12"});
    const std::string click = "click:" + std::to_string(kColumn);
    ASSERT_EQ(RunToEnd(Headless(VORLIX_SSB_EXE, click, 3), dir_ + "/run.log", 120), 0)
        << Contents(dir_ + "/run.log") << Contents(dir_ + "/out/receive.log");
    const test::ToneLevel heard = Level(Heard(), 1007.8125);
    EXPECT_NEAR(20 * std::log10(heard.amplitude / kExpected), 0.0, 1.0) << heard.amplitude;
    EXPECT_GT(heard.purity, 0.9);
}

// --rig 2 against a real rigctld: the window says once that the radio
// does not answer, follows it once it does, and says once when it stops;
// it plays on and closes cleanly throughout.
TEST_P(RadioEndToEnd, TheRadioIsFollowedThroughRigctld) {
    const std::string missing = test::RigctlDaemon::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::RigctlDaemon rigctld(dir_);
    WriteBand({"-3000@-12"});
    const std::string receiver = Receiver("--rig 2 --rig-port " + rigctld.Port());
    test::ChildProcess run(Headless(receiver, "0", 12), dir_ + "/run.log");
    const std::string log = dir_ + "/out/receive.log";
    const auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Contents(log).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Contents(log).find(text) != std::string::npos;
    };
    const std::string radio = "vorlix-ssb: The radio (Hamlib NET rigctl at " + rigctld.Port() + ") ";
    ASSERT_TRUE(waitFor(radio + "does not answer (")) << Contents(log);
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(waitFor(radio + "answers, at ")) << Contents(log);
    // The frequency it answered with is the one the read-outs keep.
    const std::string answered = Contents(log);
    const size_t from = answered.find(radio + "answers, at ") + radio.size() + 12;
    const std::string frequency = answered.substr(from, answered.find(".\n", from) - from);
    EXPECT_TRUE(frequency.ends_with(" kHz")) << frequency;
    rigctld.Stop();
    EXPECT_TRUE(waitFor(radio + "stopped answering (")) << Contents(log);
    EXPECT_TRUE(waitFor("). The read-outs keep " + frequency + " until it answers again.\n")) << Contents(log);

    ASSERT_TRUE(run.Wait(120)) << Contents(dir_ + "/run.log") << Contents(log);
    EXPECT_TRUE(WIFEXITED(run.ExitStatus()) && WEXITSTATUS(run.ExitStatus()) == 0)
        << Contents(dir_ + "/run.log") << Contents(log);
    const std::string said = Contents(log);
    size_t stops = 0;
    for (size_t at = said.find("stopped answering"); at != std::string::npos;
         at = said.find("stopped answering", at + 1)) {
        ++stops;
    }
    EXPECT_EQ(stops, 1u) << said;
    EXPECT_GT(test::ReadSound(dir_ + "/out/heard.wav").info.frames, 48000) << "it played on";
}

// A rigctld that floods bytes without a line end: the window says what it
// answers, once, plays on, and closes cleanly.
TEST_P(RadioEndToEnd, AFloodingRadioIsToldAndHoldsNothingUp) {
    test::MisbehavingRigctld flood;
    flood.Answer(test::MisbehavingRigctld::Mode::kFlood);
    WriteBand({"-3000@-12"});
    const std::string receiver = Receiver("--rig 2 --rig-port " + flood.Port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunToEnd(Headless(receiver, "0", 5), dir_ + "/run.log", 120), 0)
        << Contents(dir_ + "/run.log") << Contents(dir_ + "/out/receive.log");
    std::printf("the whole run took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const std::string said = Contents(dir_ + "/out/receive.log");
    const std::string told = "vorlix-ssb: The radio (Hamlib NET rigctl at " + flood.Port() +
                             ") answers more than 256 bytes without a line end, \"" + std::string(40, '7') +
                             "...\". The read-outs give offsets from the front end's 0 Hz until it gives its "
                             "frequency.\n";
    const size_t at = said.find(told);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(told, at + 1), std::string::npos) << "said once: " << said;
    EXPECT_LE(flood.Connections(), 5 + 15) << "a connection every few seconds, over a run of about 15 s";
    EXPECT_GT(test::ReadSound(dir_ + "/out/heard.wav").info.frames, 48000 * 4) << "it played on";
}

// A radio link that cannot be made ends the program with the reason and
// status 1, after the window loaded: no abort, no core.
TEST_P(RadioEndToEnd, ARadioThatCannotBeFollowedEndsTheProgramWithAMessage) {
    const std::string log = dir_ + "/run.log";
    const int status = RunToEnd(
        {VORLIX_SSB_EXE, "-platform", "offscreen", "--rig", "2", "--rig-port", "localhost:99999"}, log, 60);
    EXPECT_EQ(status, 1) << Contents(log);
    EXPECT_NE(Contents(log).find("vorlix-ssb: the radio cannot be followed: the port localhost:99999 is no "
                                 "host:port of a rigctld, such as localhost:4532\n"),
              std::string::npos)
        << Contents(log);
}

// Under a German locale the window writes its numbers as under C: the
// fixed correction's notice quotes an option the program takes, and no
// notice has a decimal comma.
TEST_P(RadioEndToEnd, NumbersReadTheSameInAGermanLocale) {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
    std::setlocale(LC_NUMERIC, "C");
    const std::string band = dir_ + "/band.wav";
    ASSERT_EQ(RunToEnd({VORLIX_BAND_EXE, "--carrier", "3000@-12", "--imbalance", "1.5,6", "--noise", "-70",
                        "--duration", "30", band},
                       dir_ + "/band.log", 60),
              0)
        << Contents(dir_ + "/band.log");
    const std::string path = dir_ + "/receiver.sh";
    std::ofstream(path) << "#!/bin/sh\nexec env -u LC_ALL -u LC_NUMERIC -u LC_MESSAGES LANG=de_DE.UTF-8 '"
                        << VORLIX_SSB_EXE << "' --input '" << band << "' --iq-balance=0.5,-2\n";
    chmod(path.c_str(), 0755);
    ASSERT_EQ(RunToEnd(Headless(path, "0", 3), dir_ + "/run.log", 120), 0)
        << Contents(dir_ + "/run.log") << Contents(dir_ + "/out/receive.log");
    const std::string said = Contents(dir_ + "/out/receive.log");
    EXPECT_NE(
        said.find(
            "vorlix-ssb: After the fixed correction of --iq-balance=0.5,-2, I and Q still differ by about "),
        std::string::npos)
        << said;
    for (size_t at = said.find(','); at != std::string::npos; at = said.find(',', at + 1)) {
        const bool between = at > 0 && at + 1 < said.size() &&
                             std::isdigit(static_cast<unsigned char>(said[at - 1])) &&
                             std::isdigit(static_cast<unsigned char>(said[at + 1]));
        EXPECT_FALSE(between) << "a decimal comma: " << said.substr(at < 30 ? 0 : at - 30, 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RadioEndToEnd,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
