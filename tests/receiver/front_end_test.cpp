// The front-end stage through the real chain: image rejection with and
// without --iq-balance on a strong tone and on a band of talking stations,
// DC removal, and what the corrections leave alone.
#include "receiver/front_end/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/sideband_path.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

using test::TestBand;

constexpr double kBlocksPerSecond = 48000.0 / kBlockFrames;

// Tuned to the mirror image of the band a carrier at `v` hears: the image
// of fc - a lies at -(fc - a), heard at a carrier 206 bins above -fc.
int16_t ImageTuning(int16_t v) { return static_cast<int16_t>(1795 - v); }

// What the chain made of each block from second `from` to second `to`, as
// the values before their last rounding to 16 bits (re1[0..2047] after
// DSP), so that images far below a 16-bit step can be measured.
// `tuning` is the position the chain reads, on the band mirrored when
// `sideband` is the upper one.
std::vector<double> Heard(TestBand band, const FrontEndOptions& options, int16_t tuning, double from, double to,
                          const std::function<void(int, TestBand&)>& change = {},
                          Sideband sideband = Sideband::kLower) {
    auto state = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = tuning;
    SidebandPath path(sideband, options);
    std::vector<double> out;
    const int first = static_cast<int>(from * kBlocksPerSecond);
    const int end = static_cast<int>(to * kBlocksPerSecond);
    for (int b = 0; b < end; ++b) {
        if (change) change(b, band);
        band.Next(std::span(state->inSamples).first<kBlockSamples>());
        path.Process(*state, host);
        if (b >= first) out.insert(out.end(), state->re1.begin(), state->re1.begin() + kBlockFrames);
    }
    return out;
}

double Db(double ratio) { return 10 * std::log10(ratio); }

double Power(std::span<const double> x) {
    double sum = 0;
    for (const double v : x) sum += v * v;
    return sum / static_cast<double>(x.size());
}

double DifferencePower(std::span<const double> a, std::span<const double> b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

FrontEndOptions Options(bool dcBlock, IqBalanceMode mode, IqError fixed = {}) {
    FrontEndOptions o;
    o.dcBlock = dcBlock;
    o.iqBalance = mode;
    o.fixedError = fixed;
    return o;
}
FrontEndOptions Follow() { return Options(false, IqBalanceMode::kFollow); }
FrontEndOptions Fixed(IqError e) { return Options(false, IqBalanceMode::kFixed, e); }

// A strong tone heard at tuning 1100 as 1007.8 Hz; its image at tuning 695
// as 1406.25 Hz. Both are whole numbers of cycles in a block.
constexpr int16_t kToneTuning = 1100;
const double kToneAudioHz = 43 * 23.4375;
const double kImageAudioHz = 60 * 23.4375;

TestBand StrongTone(const IqError& error) {
    return test::StrongTone(CarrierHz(kToneTuning) - kToneAudioHz, error);
}

// Tone over image, in dB, over the second from `at` on.
double ToneImageRejection(const IqError& error, const FrontEndOptions& options, double at,
                          const std::function<void(int, TestBand&)>& change = {}) {
    const auto tone = Heard(StrongTone(error), options, kToneTuning, at, at + 1, change);
    const auto image = Heard(StrongTone(error), options, ImageTuning(kToneTuning), at, at + 1, change);
    return 20 * std::log10(test::ToneAmplitude(tone, kToneAudioHz) / test::ToneAmplitude(image, kImageAudioHz));
}

const IqError kErrors[] = {{0, 0}, {0.5, 2}, {1, 3}, {2, 5}, {-2, -5}, {2, -5}, {-0.3, 4}};

TEST(IqBalance, ToneImageRejectionTenSecondsAfterTheStart) {
    for (const IqError& e : kErrors) {
        SCOPED_TRACE(testing::Message() << e.gainDb << " dB, " << e.phaseDeg << " degrees");
        const double before = ToneImageRejection(e, {}, 10);
        const double followed = ToneImageRejection(e, Follow(), 10);
        const double fixed = ToneImageRejection(e, Fixed(e), 10);
        std::printf("tone, %4.1f dB %4.1f deg: image rejection %5.1f dB without, %5.1f dB with "
                    "--iq-balance, %5.1f dB with it fixed\n",
                    e.gainDb, e.phaseDeg, before, followed, fixed);
        // The measurement holds the textbook figure for the error, down to
        // what the chain itself leaks into the image's bin.
        if (e != IqError{}) {
            EXPECT_NEAR(before, ImageRejectionDb(e), 0.2);
        }
        EXPECT_GE(followed, 70);
        EXPECT_GE(fixed, 70);
    }
}

// On the upper sideband the chain runs on the mirrored band, where the
// tone and its image change places; the corrections work on the band as
// on the air, so a fixed correction means the same error on either.
TEST(IqBalance, CorrectsTheBandAsOnTheAirOnTheUpperSideband) {
    const auto rejection = [](const IqError& e, const FrontEndOptions& options) {
        const auto tone = Heard(StrongTone(e), options, ImageTuning(kToneTuning), 10, 11, {}, Sideband::kUpper);
        const auto image = Heard(StrongTone(e), options, kToneTuning, 10, 11, {}, Sideband::kUpper);
        return 20 *
               std::log10(test::ToneAmplitude(tone, kImageAudioHz) / test::ToneAmplitude(image, kToneAudioHz));
    };
    for (const IqError& e : {IqError{2, 5}, IqError{-1, 3}}) {
        SCOPED_TRACE(testing::Message() << e.gainDb << " dB, " << e.phaseDeg << " degrees");
        EXPECT_NEAR(rejection(e, {}), ImageRejectionDb(e), 0.2);
        EXPECT_GE(rejection(e, Follow()), 70);
        EXPECT_GE(rejection(e, Fixed(e)), 70);
        EXPECT_GE(rejection(e, Options(true, IqBalanceMode::kFixed, e)), 70);
    }
}

// Three stations talking, each clear of the others' images, on a little
// noise; the front end's error on top.
constexpr int16_t kSpeechTunings[] = {1100, 400, 1500};

TestBand Speech(const IqError& error) {
    TestBand band;
    uint64_t seed = 11;
    for (const int16_t v : kSpeechTunings) band.AddSpeech(CarrierHz(v), -12, seed++);
    band.SetNoise(-70, 5);
    band::FrontEndFaults faults;
    faults.imbalance = error;
    band.SetFaults(faults);
    return band;
}

// Each station over what the error and its correction add at its image:
// the difference there from the band without error and correction, from
// second 10 to 15 (a station may pause for two seconds).
std::vector<double> SpeechImageRejection(const IqError& e, const FrontEndOptions& options) {
    constexpr double kFrom = 10, kTo = 15;
    static std::map<int16_t, std::vector<double>> clean;
    std::vector<double> result;
    for (const int16_t v : kSpeechTunings) {
        const int16_t image = ImageTuning(v);
        if (!clean.contains(image)) clean[image] = Heard(Speech({}), {}, image, kFrom, kTo);
        const double station = Power(Heard(Speech(e), options, v, kFrom, kTo));
        result.push_back(
            Db(station / DifferencePower(Heard(Speech(e), options, image, kFrom, kTo), clean[image])));
    }
    return result;
}

TEST(IqBalance, SpeechImageRejectionTenSecondsAfterTheStart) {
    for (const IqError& e : {IqError{0.5, 2}, IqError{1, 3}, IqError{2, 5}, IqError{-2, -5}}) {
        SCOPED_TRACE(testing::Message() << e.gainDb << " dB, " << e.phaseDeg << " degrees");
        const auto before = SpeechImageRejection(e, {});
        const auto after = SpeechImageRejection(e, Follow());
        for (size_t s = 0; s < before.size(); ++s) {
            std::printf(
                "speech at %8.1f Hz, %4.1f dB %4.1f deg: %5.1f dB without, %5.1f dB with --iq-balance\n",
                CarrierHz(kSpeechTunings[s]), e.gainDb, e.phaseDeg, before[s], after[s]);
            EXPECT_NEAR(before[s], ImageRejectionDb(e), 0.2);
            EXPECT_GE(after[s], 70);
        }
    }
}

band::FrontEndFaults Imbalance(const IqError& e) {
    band::FrontEndFaults faults;
    faults.imbalance = e;
    return faults;
}

// The error drifts by 1 dB and 3 degrees in twenty minutes, as a front end
// warming up may; it jumps, as when the radio moves to another band; the
// band goes quiet for two minutes, leaving noise 64 dB below the tone that
// then comes back.
TEST(IqBalance, FollowsDriftAndJumpsAndHoldsOnAQuietBand) {
    constexpr double kBlock = kBlockFrames / 48000.0;
    constexpr double kDrift = 1200;
    const double drift = ToneImageRejection({0.5, 2}, Follow(), kDrift, [&](int b, TestBand& band) {
        const double t = std::min(b * kBlock / kDrift, 1.0);
        band.SetFaults(Imbalance({0.5 + t, 2 + 3 * t}));
    });
    const auto jumpAt = [](int b, TestBand& band) {
        if (b == static_cast<int>(30 / kBlock)) band.SetFaults(Imbalance({1.5, -3}));
    };
    const double afterJump = ToneImageRejection({0.5, 2}, Follow(), 33, jumpAt);
    const double quiet = ToneImageRejection({1, 3}, Follow(), 140, [](int b, TestBand& band) {
        band.MuteTones(b >= static_cast<int>(20 / kBlock) && b < static_cast<int>(140 / kBlock));
    });
    std::printf("tone: %.1f dB at the end of a drift of 1 dB and 3 degrees in 20 minutes, %.1f dB 3 s "
                "after a jump of 1 dB and 5 degrees, %.1f dB in the first second after 2 minutes of "
                "quiet band\n",
                drift, afterJump, quiet);
    EXPECT_GE(drift, 60);
    EXPECT_GE(afterJump, 60);
    EXPECT_GE(quiet, 60);
}

// Off, pressed at any moment, changes nothing of what is heard: a recording
// replayed offline, which knows no Off, gives the same output. Pressed
// around a jump of the I/Q error, as when the radio moves to another band,
// it must not move the moment the estimate starts afresh.
TEST(IqBalance, OffAtAnyMomentAroundAChangeOfTheErrorChangesNothingHeard) {
    constexpr int kJump = 94;  // 4 s
    constexpr int kBlocks = 200;
    const auto run = [](const FrontEndOptions& options, Sideband sideband, int offAt, int& restarts) {
        TestBand band = StrongTone({1, 3});
        auto state = std::make_unique<ReceiverState>();
        test::FakeDspHost host;
        host.tuning = kToneTuning;
        SidebandPath path(sideband, options);
        std::vector<float> out;
        for (int b = 0; b < kBlocks; ++b) {
            if (b == kJump) band.SetFaults(Imbalance({-1, -5}));
            if (b == offAt) path.Stopped();
            band.Next(std::span(state->inSamples).first<kBlockSamples>());
            path.Process(*state, host);
            out.insert(out.end(), state->re1.begin(), state->re1.begin() + kBlockFrames);
        }
        restarts = path.frontEnd()->BalanceRestarts();
        return out;
    };
    struct Case {
        const char* name;
        FrontEndOptions options;
        Sideband sideband;
    };
    for (const Case& c :
         {Case{"--iq-balance", Follow(), Sideband::kLower},
          Case{"--iq-balance --dc-block", Options(true, IqBalanceMode::kFollow), Sideband::kLower},
          Case{"--iq-balance --usb", Follow(), Sideband::kUpper}}) {
        SCOPED_TRACE(c.name);
        int restarts = 0;
        const std::vector<float> neverOff = run(c.options, c.sideband, -1, restarts);
        EXPECT_GE(restarts, 1) << "the jump restarted no estimate";
        for (int offAt = kJump - 24; offAt <= kJump + 48; offAt += 4) {
            int restartsWithOff = 0;
            const std::vector<float> withOff = run(c.options, c.sideband, offAt, restartsWithOff);
            const auto firstDifference = std::mismatch(withOff.begin(), withOff.end(), neverOff.begin());
            EXPECT_TRUE(firstDifference.first == withOff.end())
                << "Off before block " << offAt << ": block "
                << (firstDifference.first - withOff.begin()) / kBlockFrames << " differs";
            EXPECT_EQ(restartsWithOff, restarts) << "Off before block " << offAt;
        }
    }
}

// A balanced band with --iq-balance keeps its level and gains nothing
// audible: what the option changes lies far below the stations.
TEST(IqBalance, LeavesABalancedBandAsItIs) {
    for (const int16_t v : kSpeechTunings) {
        const auto plain = Heard(Speech({}), {}, v, 0, 15);
        const auto corrected = Heard(Speech({}), Follow(), v, 0, 15);
        const double level = Db(Power(corrected) / Power(plain));
        const double change = Db(DifferencePower(corrected, plain) / Power(plain));
        std::printf("balanced band, station at %8.1f Hz: level %+.4f dB with --iq-balance, what it "
                    "changes %.1f dB below the station\n",
                    CarrierHz(v), level, -change);
        EXPECT_LT(std::abs(level), 0.1);
        EXPECT_LT(change, -60);
    }
}

// --dc-block: a station whose band runs across 0 Hz with a DC offset under
// it, heard at a carrier of 1500 Hz, where the offset is a 1500 Hz tone.
TEST(DcBlock, TakesTheOffsetAndLeavesTheStation) {
    constexpr int16_t kTuning = 910;  // carrier 1500 Hz
    const double stationAudioHz = 30 * 23.4375;
    const auto band = [&](bool offset) {
        TestBand b;
        b.AddTone(CarrierHz(kTuning) - stationAudioHz, -12);
        b.SetNoise(-70, 9);
        band::FrontEndFaults faults;
        if (offset) faults.dc = {300, -200};
        b.SetFaults(faults);
        return b;
    };
    FrontEndOptions dcBlock;
    dcBlock.dcBlock = true;
    // The chain is linear: what the offset adds to what is heard is the
    // difference from the band without it, clear of the chain's own spurs.
    for (const auto& [from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 10.0}}) {
        const auto clean = Heard(band(false), {}, kTuning, from, to);
        const auto without = Heard(band(true), {}, kTuning, from, to);
        const auto with = Heard(band(true), dcBlock, kTuning, from, to);
        const auto offsetIn = [&](const std::vector<double>& heard) {
            std::vector<double> d(heard.size());
            for (size_t i = 0; i < d.size(); ++i) d[i] = heard[i] - clean[i];
            return test::ToneAmplitude(d, CarrierHz(kTuning));
        };
        const double dcTone = 20 * std::log10(offsetIn(without) / offsetIn(with));
        const double station = 20 * std::log10(test::ToneAmplitude(with, stationAudioHz) /
                                               test::ToneAmplitude(without, stationAudioHz));
        std::printf("--dc-block, seconds %.0f to %.0f: DC tone %.1f dB lower, station %+.4f dB\n", from, to,
                    dcTone, station);
        EXPECT_GE(dcTone, 40);
        EXPECT_LT(std::abs(station), 0.1);
    }
}

// A station whose band covers 0 Hz keeps its level with the option, on a
// band without offset.
TEST(DcBlock, LeavesAStationAcross0HzAsItWas) {
    TestBand band;
    band.AddSpeech(1500, -12, 4);
    band.SetNoise(-70, 9);
    FrontEndOptions dcBlock;
    dcBlock.dcBlock = true;
    const auto plain = Heard(band, {}, 910, 0, 15);
    const auto blocked = Heard(band, dcBlock, 910, 0, 15);
    const double level = Db(Power(blocked) / Power(plain));
    std::printf("--dc-block, talking station across 0 Hz: level %+.4f dB\n", level);
    EXPECT_LT(std::abs(level), 0.1);
}

}  // namespace
}  // namespace vorlix
