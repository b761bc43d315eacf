// Automatic gain control for the audio, between the filter and the output
// step: it works on the block's complex audio (re + im is what is heard)
// and scales it in place, so that a station comes out at kAgcTarget of the
// output's range, whatever its strength, with no more gain than the gain
// slider gives.
//
// The level is the audio's envelope, sqrt(2) |re + i im|, the largest
// value re + im can reach, so the gain follows a station's strength and
// not the waveform of its audio. The gain a frame wants puts the
// envelope's mean power over the kAgcAverageAttacks attack times before it
// at the target, and the frame's own envelope no higher than kAgcCeiling,
// within maxGain: averaged, single peaks of noise do not pull the gain
// about. Looking ahead, the gain falls in a straight ramp over the attack
// time to what the neediest frame wants, and is never above that at the
// frame or at any frame of the average that covers it: the output never
// reaches the clip, and a strong station that starts suddenly comes in at
// the target, not as a burst. When less gain was needed, the gain holds
// for the hang time, then rises steadily in dB towards what is wanted,
// 20 dB in the decay time. The look-ahead delays the audio by delayFrames().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "receiver/receiver_state.h"

namespace vorlix {

enum class AgcSpeed { kSlow, kFast };

struct AgcTimes {
    double attackMs;  // the ramp down
    double hangS;     // the gain held after the level fell
    double decayS;    // time the gain takes to rise 20 dB after the hang
};

// As radio amateurs know them: fast for CW and quick fading, slow for
// voice, where the gain should not rise between words.
constexpr AgcTimes TimesOf(AgcSpeed speed) {
    return speed == AgcSpeed::kSlow ? AgcTimes{4.0, 1.0, 2.0} : AgcTimes{2.0, 0.2, 0.5};
}

// The envelope's level (the square root of twice its mean power: a steady
// tone's amplitude) the AGC aims at, as a share of the clip limit.
inline constexpr double kAgcTarget = 0.25;
// The most the envelope of any frame may reach, below the clip at 1. The
// 11 dB above the target are room for the peaks of voice and noise over
// their mean: noise passes them about once in three minutes, so the
// ceiling rarely sets the gain.
inline constexpr double kAgcCeiling = 0.9;
// The level is averaged over this many attack times.
inline constexpr int kAgcAverageAttacks = 4;

class Agc {
public:
    explicit Agc(AgcSpeed speed);

    // Scales the block in place, delayed by delayFrames(); maxGain (the
    // gain slider's, at least 1) is the most gain applied. After this the
    // output step is run with a gain of 1.
    void Process(std::span<float, kBlockFrames> re, std::span<float, kBlockFrames> im, double maxGain);

    // The gain applied to the block's last sample.
    double gain() const { return lastGain_; }
    int attackFrames() const { return attack_; }
    int delayFrames() const { return span_ - 1; }

private:
    struct Wanted {
        int64_t frame;
        double gain;
    };
    int attack_;
    int average_;
    int span_;
    int64_t hangFrames_;
    double risePerFrame_;  // factor on the gain per frame of rise

    // The running minimum of the wanted gain over the look-ahead.
    std::vector<Wanted> queue_;
    size_t queueHead_ = 0, queueSize_ = 0;
    // The held gain, one value a frame over the last attack_ frames, and
    // their sum: the ramp is their mean.
    std::vector<double> held_;
    size_t heldAt_ = 0;
    double heldSum_ = 0;
    // The power re^2 + im^2 of the last average_ frames, and their sum.
    std::vector<double> powers_;
    size_t powerAt_ = 0;
    double powerSum_ = 0;
    double hold_ = -1;  // below 0: nothing seen yet
    int64_t hangLeft_ = 0;
    // The audio waiting out the look-ahead.
    std::vector<float> delayRe_, delayIm_;
    size_t delayAt_ = 0;
    int64_t frame_ = 0;
    double lastGain_ = 1;
};

}  // namespace vorlix
