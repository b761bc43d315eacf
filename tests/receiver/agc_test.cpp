// The AGC on the clean filter's audio, as a listener runs them: fades,
// sudden stations, a quiet band for ten minutes, the slider's ceiling.
#include "receiver/listening/agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "receiver/listening/clean_filter.h"
#include "receiver/dsp_loops.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

constexpr int kSlider = 1102;  // carrier at 6000 Hz
constexpr double kBlockSeconds = kBlockFrames / 48000.0;
// A steady tone at the target: re + im swings to +-kAgcTarget.
const double kTargetRms = kAgcTarget * 10000 / std::sqrt(2.0);

// Filter, AGC and output step; the left channel of every block kept.
class AgcReceiver {
public:
    AgcReceiver(AgcSpeed speed, double maxGain) : agc_(speed), maxGain_(maxGain) { host_.tuning = kSlider; }
    void Block(std::span<const int16_t> iq) {
        std::copy(iq.begin(), iq.end(), state_->inSamples.begin());
        filter_->Filter(*state_, host_);
        agc_.Process(std::span(state_->re1).first<kBlockFrames>(), std::span(state_->im1).first<kBlockFrames>(),
                     maxGain_);
        WriteOutputWith(FastestLoops(), *state_, 1.0);
        for (int i = 0; i < kBlockFrames; ++i) audio.push_back(state_->outSamples[2 * i]);
    }
    std::vector<double> audio;
    const Agc& agc() const { return agc_; }

private:
    Agc agc_;
    double maxGain_;
    test::FakeDspHost host_;
    std::unique_ptr<ReceiverState> state_ = std::make_unique<ReceiverState>();
    std::unique_ptr<CleanFilter> filter_ = std::make_unique<CleanFilter>();
};

// A tone 1000 Hz into the band whose level in dBFS at each frame is given.
void ToneWithLevel(AgcReceiver& rx, double seconds, const std::function<double(double)>& dbfsAt) {
    const int blocks = static_cast<int>(seconds / kBlockSeconds);
    std::vector<int16_t> iq(kBlockSamples);
    const double hz = CarrierHz(kSlider) - 1000;
    for (long b = 0; b < blocks; ++b) {
        for (int i = 0; i < kBlockFrames; ++i) {
            const double t = static_cast<double>(b * kBlockFrames + i) / 48000;
            const double a = 32767 * std::pow(10.0, dbfsAt(t) / 20);
            iq[2 * i] = static_cast<int16_t>(std::lround(a * std::cos(2 * M_PI * hz * t)));
            iq[2 * i + 1] = static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * hz * t)));
        }
        rx.Block(iq);
    }
}

// RMS of the audio in windows of `frames`, from frame `first` on, in dB
// against the target's.
std::vector<double> WindowDb(const std::vector<double>& audio, size_t first, size_t frames) {
    std::vector<double> db;
    for (size_t at = first; at + frames <= audio.size(); at += frames) {
        const std::span<const double> w(audio.data() + at, frames);
        db.push_back(20 * std::log10(std::max(test::Rms(w), 1e-9) / kTargetRms));
    }
    return db;
}

bool Clipped(const std::vector<double>& audio) {
    return std::any_of(audio.begin(), audio.end(), [](double s) { return std::abs(s) >= 10000; });
}

const char* Name(AgcSpeed speed) { return speed == AgcSpeed::kSlow ? "slow" : "fast"; }

// 20 dB down over a minute and back over the next: the audio stays
// within 3 dB of the target the whole time, and nothing clips.
TEST(AgcTest, FadeOfTwentyDbOverAMinuteIsHeld) {
    for (const AgcSpeed speed : {AgcSpeed::kSlow, AgcSpeed::kFast}) {
        SCOPED_TRACE(Name(speed));
        AgcReceiver rx(speed, 1000);
        ToneWithLevel(rx, 120, [](double t) { return -20 - 20 * (t < 60 ? t / 60 : (120 - t) / 60); });
        const std::vector<double> db = WindowDb(rx.audio, 48000, 4800);
        const auto [low, high] = std::minmax_element(db.begin(), db.end());
        std::printf("  %s: fade held within %.2f .. %.2f dB\n", Name(speed), *low, *high);
        EXPECT_GE(*low, -3.0);
        EXPECT_LE(*high, 3.0);
        EXPECT_FALSE(Clipped(rx.audio));
    }
}

// A station 30 dB stronger from one block to the next, and back: no
// sample 1 dB beyond the target on the way up (no burst), within 3 dB once the
// attack is over; on the way down, within 3 dB once the hang and a rise of
// 30 dB are over.
TEST(AgcTest, JumpOfThirtyDbInOneBlockIsHeld) {
    for (const AgcSpeed speed : {AgcSpeed::kSlow, AgcSpeed::kFast}) {
        SCOPED_TRACE(Name(speed));
        AgcReceiver rx(speed, 1000);
        constexpr int kJumpBlock = 47, kBackBlock = 47 * 3;  // 2 s, 6 s
        const double up = kJumpBlock * kBlockSeconds, down = kBackBlock * kBlockSeconds;
        ToneWithLevel(rx, 12, [=](double t) { return t >= up && t < down ? -15.0 : -45.0; });
        // Where a change reaches the audio: through the filter's delay and
        // the AGC's look-ahead, the filter's own rise of 2049 frames spread
        // around that.
        const size_t delay = kCleanFilterDelayFrames + rx.agc().delayFrames();
        const size_t upAt = kJumpBlock * kBlockFrames + delay, downAt = kBackBlock * kBlockFrames + delay;
        const AgcTimes times = TimesOf(speed);
        double loudest = 0;
        for (const double s : rx.audio) loudest = std::max(loudest, std::abs(s));
        std::printf("  %s: loudest sample %.0f\n", Name(speed), loudest);
        // The filter's own rise overshoots a little; a burst would be
        // many dB.
        EXPECT_LE(loudest, kAgcTarget * 10000 * std::pow(10.0, 1.0 / 20));
        EXPECT_FALSE(Clipped(rx.audio));

        const size_t settleUp = upAt + kCleanFilterDelayFrames + rx.agc().attackFrames();
        const std::vector<double> afterUp =
            WindowDb({rx.audio.begin(), rx.audio.begin() + downAt - 1200}, settleUp, 240);
        const auto [lowUp, highUp] = std::minmax_element(afterUp.begin(), afterUp.end());
        const size_t settleDown =
            downAt + kCleanFilterDelayFrames + static_cast<size_t>((times.hangS + 1.5 * times.decayS) * 48000);
        const std::vector<double> afterDown = WindowDb(rx.audio, settleDown, 240);
        ASSERT_FALSE(afterDown.empty());
        const auto [lowDown, highDown] = std::minmax_element(afterDown.begin(), afterDown.end());
        std::printf("  %s: after the jump up %.2f .. %.2f dB, after the jump down %.2f .. %.2f dB\n",
                    Name(speed), *lowUp, *highUp, *lowDown, *highDown);
        EXPECT_GE(*lowUp, -3.0);
        EXPECT_LE(*highUp, 3.0);
        EXPECT_GE(*lowDown, -3.0);
        EXPECT_LE(*highDown, 3.0);
    }
}

// Ten minutes of noise alone, loud enough for the AGC to act on: its level
// in the audio, half a second at a time, stays within 3 dB.
TEST(AgcTest, QuietBandDoesNotPump) {
    for (const AgcSpeed speed : {AgcSpeed::kSlow, AgcSpeed::kFast}) {
        SCOPED_TRACE(Name(speed));
        AgcReceiver rx(speed, 1000);
        test::TestBand band;
        band.SetNoise(-50, 11);
        std::vector<int16_t> block(kBlockSamples);
        const int blocks = static_cast<int>(600 / kBlockSeconds);
        for (int b = 0; b < blocks; ++b) {
            band.Next(block);
            rx.Block(block);
        }
        const std::vector<double> db = WindowDb(rx.audio, 2 * 48000, 24000);
        const auto [low, high] = std::minmax_element(db.begin(), db.end());
        std::printf("  %s: noise in the audio from %.2f to %.2f dB of the target, gain %.1f\n", Name(speed),
                    *low, *high, rx.agc().gain());
        EXPECT_LE(*high - *low, 3.0);
        EXPECT_LT(rx.agc().gain(), 1000.0) << "the AGC must act on this noise for the test to mean anything";
        EXPECT_FALSE(Clipped(rx.audio));
    }
}

// Below the target, the gain slider's gain is what is heard: a weak tone
// comes out as the filter alone gives it at that gain.
TEST(AgcTest, SliderGainIsTheMost) {
    for (const double maxGain : {1.0, 10.0, 100.0}) {
        SCOPED_TRACE(maxGain);
        AgcReceiver rx(AgcSpeed::kSlow, maxGain);
        ToneWithLevel(rx, 1, [](double) { return -70.0; });
        EXPECT_DOUBLE_EQ(rx.agc().gain(), maxGain);
        // A tone of amplitude a comes out of re + im with amplitude
        // sqrt(2) a, in units of 10000.
        const std::vector<double> tail(rx.audio.end() - 8192, rx.audio.end());
        const double expected = std::sqrt(2.0) * std::pow(10.0, -70.0 / 20) * 32767 / 32768 * maxGain * 10000;
        EXPECT_NEAR(test::ToneAmplitude(tail, 1000), expected, 0.02 * expected + 1.5);
    }
}

}  // namespace
}  // namespace vorlix
