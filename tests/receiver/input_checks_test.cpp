// The input checks through the front-end stage as the window and
// vorlix-demod run it: each condition is told within 2 s, once until Off,
// in words that say what to do; and an hour of a clean band tells nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "receiver/front_end/front_end.h"
#include "support/recording_messages.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

using test::TestBand;

constexpr int kTwoSeconds = 46;  // blocks of 42.7 ms

// A band as a working front end delivers it: stations talking on either
// side of 0 Hz, one of them across it, a beacon and noise.
TestBand CleanBand(uint64_t seed = 1) {
    TestBand band;
    band.AddSpeech(CarrierHz(1100), -12, seed + 10);
    band.AddSpeech(CarrierHz(600), -12, seed + 20);
    band.AddSpeech(CarrierHz(100), -14, seed + 30);
    band.AddSpeech(1207.03125, -16, seed + 40);  // its band runs from -1207 to +1007 Hz
    band.AddTone(11953.125, -20);
    band.SetNoise(-55, seed);
    band.SetCardNoise(-96, seed + 1);
    return band;
}

struct Told {
    int block;
    std::string text;
};

// Runs `blocks` blocks of `band` through a front end; `change` may alter
// the band before each block is made, `edit` the block after, and `off`
// lists the blocks before which the user pressed Off and On.
std::vector<Told> Listen(TestBand& band, const FrontEndOptions& options, int blocks,
                         const std::function<void(int, TestBand&)>& change = {},
                         const std::function<void(std::span<int16_t>)>& edit = {},
                         const std::vector<int>& off = {}) {
    auto state = std::make_unique<ReceiverState>();
    test::FakeDspHost host;
    host.tuning = 1100;
    FrontEnd frontEnd(options);
    std::vector<Told> told;
    for (int b = 0; b < blocks; ++b) {
        if (std::find(off.begin(), off.end(), b) != off.end()) frontEnd.Stopped();
        const std::span<int16_t> block = std::span(state->inSamples).first<kBlockSamples>();
        if (change) change(b, band);
        band.Next(block);
        if (edit) edit(block);
        for (const std::string& text : frontEnd.Process(*state, host)) told.push_back({b, text});
    }
    return told;
}

band::FrontEndFaults Faults(IqError imbalance, std::array<double, 2> dc = {}, bool mono = false) {
    band::FrontEndFaults f;
    f.imbalance = imbalance;
    f.dc = dc;
    f.mono = mono;
    return f;
}

FrontEndOptions Options(IqBalanceMode mode, IqError fixed = {}) {
    FrontEndOptions o;
    o.iqBalance = mode;
    o.fixedError = fixed;
    return o;
}

// A real tone picked up after the front end, along `direction` (1 for
// the left channel, i for the right).
TestBand::Signal RealTone(double hz, double dbfs, std::complex<double> direction = 1) {
    return [=](int64_t f) {
        return direction * 32767.0 * std::pow(10.0, dbfs / 20) *
               std::cos(2 * std::numbers::pi * hz * static_cast<double>(f) / 48000);
    };
}

// A carrier at 24 % of full scale and 30 degrees, 70 % modulated by two tones.
TestBand::Signal AmAtZero() {
    return [](int64_t f) {
        const double t = static_cast<double>(f) / 48000;
        const double m = 0.4 * std::cos(2 * std::numbers::pi * 400 * t) +
                         0.3 * std::cos(2 * std::numbers::pi * 1300 * t + 1);
        return std::polar(0.24 * 32768 * (1 + m), std::numbers::pi / 6);
    };
}

struct Case {
    const char* name;
    // Alters the clean band once, before its first block, or each block
    // after it is made (for what the fault model does not make).
    std::function<void(TestBand&)> fault;
    std::function<void(std::span<int16_t>)> edit;
    FrontEndOptions options;
    std::vector<std::string> words;  // in the one notice
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"mono", [](TestBand& b) { b.SetFaults(Faults({}, {}, true)); }, {}, {}, {"mono", "stereo line input"}},
        {"right silent",
         [](TestBand& b) {
             b.SetFaults(Faults({-80, 0}));
         },
         {},
         {},
         {"right input channel (Q) is silent", "cable"}},
        {"left silent",
         {},
         [](std::span<int16_t> s) {
             for (size_t i = 0; i < s.size(); i += 2) s[i] = 0;
         },
         {},
         {"left input channel (I) is silent"}},
        {"both silent",
         {},
         [](std::span<int16_t> s) { std::fill(s.begin(), s.end(), int16_t{0}); },
         {},
         {"input is silent", "not muted"}},
        {"clipping", [](TestBand& b) { b.AddTone(-7000, -0.5); }, {}, {}, {"clips", "level down"}},
        {"DC",
         [](TestBand& b) {
             b.SetFaults(Faults({}, {150, -60}));
         },
         {},
         {},
         {"DC offset of 0.4", "% of full scale on the left (I) and 0.", "% on the right (Q)", "--dc-block"}},
        {"I/Q error",
         [](TestBand& b) {
             b.SetFaults(Faults({1, 3}));
         },
         {},
         {},
         {"differ by about 1.0 dB and ", "only 24 dB below", "--iq-balance corrects it"}},
        // What is not an I/Q error, though a band's statistics would take
        // it for one, is told for what it is, without --iq-balance.
        {"a real tone on I alone",
         [](TestBand& b) { b.AddAfterFrontEnd(RealTone(3000, -9)); },
         {},
         {},
         {"left input channel (I) carries a signal that the right (Q) does not", "not an I/Q error"}},
        {"a real tone on Q alone",
         [](TestBand& b) { b.AddAfterFrontEnd(RealTone(700, -12, std::complex<double>(0, 1))); },
         {},
         {},
         {"right input channel (Q) carries a signal that the left (I) does not"}},
        {"an AM station at 0 Hz",
         [](TestBand& b) { b.AddOnAir(AmAtZero()); },
         {},
         {},
         {"AM station sits at 0 Hz", "its carrier, 24 % of full scale", "not a fault"}},
        {"I/Q error left by a fixed correction",
         [](TestBand& b) {
             b.SetFaults(Faults({1, 3}));
         },
         {},
         Options(IqBalanceMode::kFixed, {0.2, 0.5}),
         {"After the fixed correction of --iq-balance=0.2,0.5", "0.8 dB and 2.", "--iq-balance alone"}},
    };
    return cases;
}

TEST(InputChecks, EachConditionIsToldWithinTwoSecondsOnceUntilOff) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TestBand band = CleanBand();
        if (c.fault) c.fault(band);
        // Off and On after 20 s: the condition is told again.
        const auto told = Listen(band, c.options, 1000, {}, c.edit, {500});
        ASSERT_EQ(told.size(), 2u);
        std::printf("%s: told after %.2f s\n", c.name, (told[0].block + 1) * kBlockFrames / 48000.0);
        EXPECT_LE(told[0].block, kTwoSeconds);
        EXPECT_GE(told[1].block, 500);
        EXPECT_LE(told[1].block, 500 + kTwoSeconds);
        for (const Told& t : told) {
            for (const std::string& word : c.words) EXPECT_NE(t.text.find(word), std::string::npos) << t.text;
        }
    }
}

// A cable pulled, a gain turned up, while the receiver runs.
TEST(InputChecks, AConditionThatBeginsLaterIsToldWithinTwoSeconds) {
    for (const Case& c : Cases()) {
        if (!c.fault) continue;
        SCOPED_TRACE(c.name);
        TestBand band = CleanBand(7);
        constexpr int kFrom = 300;
        const auto told = Listen(band, c.options, kFrom + 100, [&](int b, TestBand& t) {
            if (b == kFrom) c.fault(t);
        });
        ASSERT_EQ(told.size(), 1u);
        std::printf("%s, beginning later: told after %.2f s\n", c.name,
                    (told[0].block + 1 - kFrom) * kBlockFrames / 48000.0);
        EXPECT_GE(told[0].block, kFrom);
        EXPECT_LE(told[0].block, kFrom + kTwoSeconds);
    }
}

// What the corrections take away is not told: a DC offset with
// --dc-block, an I/Q error that --iq-balance follows or that its fixed
// form takes away.
TEST(InputChecks, WhatTheCorrectionsTakeAwayIsNotTold) {
    FrontEndOptions dcBlock;
    dcBlock.dcBlock = true;
    for (const FrontEndOptions& options :
         {Options(IqBalanceMode::kFollow), Options(IqBalanceMode::kFixed, {1, 3}), dcBlock}) {
        TestBand band = CleanBand(3);
        band.SetFaults(options.dcBlock ? Faults({}, {300, 300}) : Faults({1, 3}));
        const auto told = Listen(band, options, 200);
        EXPECT_TRUE(told.empty()) << told.front().text;
    }
}

// An hour of a clean band, at many times real time, through the stage as
// the window runs it without options and with both corrections.
TEST(InputChecks, AnHourOfACleanBandTellsNothing) {
    constexpr int kHour = 3600 * 48000 / kBlockFrames;
    FrontEndOptions corrections;
    corrections.dcBlock = true;
    corrections.iqBalance = IqBalanceMode::kFollow;
    const FrontEndOptions optionSets[] = {{}, corrections};
    struct Receiver {
        std::unique_ptr<ReceiverState> state = std::make_unique<ReceiverState>();
        FrontEnd frontEnd;
    };
    std::vector<Receiver> receivers;
    for (const FrontEndOptions& options : optionSets) receivers.push_back({.frontEnd = FrontEnd(options)});
    test::FakeDspHost host;
    host.tuning = 1100;
    TestBand band = CleanBand(100);
    for (int b = 0; b < kHour; ++b) {
        band.Next(std::span(receivers[0].state->inSamples).first<kBlockSamples>());
        receivers[1].state->inSamples = receivers[0].state->inSamples;
        for (Receiver& r : receivers) {
            for (const std::string& text : r.frontEnd.Process(*r.state, host)) {
                ADD_FAILURE() << (&r == &receivers[0] ? "without options" : "with both corrections") << ", at "
                              << b * kBlockFrames / 48000 << " s: " << text;
            }
        }
    }
    EXPECT_EQ(band.clipped(), 0);
    // Nor did the balance estimate ever take the band for a changed error.
    EXPECT_EQ(receivers[1].frontEnd.BalanceRestarts(), 0);
}

}  // namespace
}  // namespace vorlix
