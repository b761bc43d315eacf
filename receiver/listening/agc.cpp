#include "receiver/listening/agc.h"

#include <algorithm>
#include <cmath>

namespace vorlix {

namespace {
constexpr double kRate = 48000.0;
}

Agc::Agc(AgcSpeed speed) {
    const AgcTimes times = TimesOf(speed);
    attack_ = static_cast<int>(std::lround(times.attackMs * kRate / 1000));
    average_ = kAgcAverageAttacks * attack_;
    hangFrames_ = std::llround(times.hangS * kRate);
    risePerFrame_ = std::pow(10.0, 1.0 / (times.decayS * kRate));  // 20 dB in decayS
    // A frame's wanted gain covers the average_ frames up to it; the
    // look-ahead spans every one whose average reaches into the ramp.
    span_ = attack_ + average_ - 1;
    queue_.resize(static_cast<size_t>(span_) + 1);
    held_.assign(static_cast<size_t>(attack_), 0.0);
    powers_.assign(static_cast<size_t>(average_), 0.0);
    delayRe_.assign(static_cast<size_t>(span_) - 1, 0.0f);
    delayIm_.assign(static_cast<size_t>(span_) - 1, 0.0f);
}

void Agc::Process(std::span<float, kBlockFrames> re, std::span<float, kBlockFrames> im, double maxGain) {
    const size_t cap = queue_.size();
    if (hold_ < 0) {
        hold_ = maxGain;
        std::fill(held_.begin(), held_.end(), maxGain);
        heldSum_ = maxGain * attack_;
    }
    const double targetSquared = kAgcTarget * kAgcTarget / 2;
    const double perAverage = 1.0 / average_, perAttack = 1.0 / attack_;
    const double ceilingSquared = kAgcCeiling * kAgcCeiling / 2;
    for (int i = 0; i < kBlockFrames; ++i, ++frame_) {
        const double r = re[i], m = im[i];
        const double power = r * r + m * m;
        powerSum_ += power - powers_[powerAt_];
        powers_[powerAt_] = power;
        if (++powerAt_ == powers_.size()) powerAt_ = 0;

        // The gain this frame wants: the envelope's mean power over the
        // last average_ frames at the target, its own at most the
        // ceiling, within maxGain.
        double wanted = maxGain;
        const double mean = std::max(powerSum_, 0.0) * perAverage;
        if (mean * wanted * wanted > targetSquared) wanted = std::sqrt(targetSquared / mean);
        if (power * wanted * wanted > ceilingSquared) wanted = std::sqrt(ceilingSquared / power);

        // The least wanted gain over the look-ahead, frame_ - span_ + 1 ..
        // frame_: a queue of rising gains, as a ring.
        while (queueSize_ > 0) {
            size_t last = queueHead_ + queueSize_ - 1;
            if (last >= cap) last -= cap;
            if (queue_[last].gain < wanted) break;
            --queueSize_;
        }
        size_t tail = queueHead_ + queueSize_;
        if (tail >= cap) tail -= cap;
        queue_[tail] = {frame_, wanted};
        ++queueSize_;
        if (queue_[queueHead_].frame <= frame_ - span_) {
            if (++queueHead_ == cap) queueHead_ = 0;
            --queueSize_;
        }
        const double least = queue_[queueHead_].gain;

        // Hang and decay, never above what the look-ahead allows; a lower
        // maxGain (the slider moved) is a lower ceiling at once.
        if (least <= hold_) {
            hold_ = least;
            hangLeft_ = hangFrames_;
        } else if (hangLeft_ > 0) {
            --hangLeft_;
        } else {
            hold_ = std::min(hold_ * risePerFrame_, least);
        }

        // The ramp: the mean of the held gains over the attack time.
        heldSum_ += hold_ - held_[heldAt_];
        held_[heldAt_] = hold_;
        if (++heldAt_ == held_.size()) heldAt_ = 0;
        const double gain = heldSum_ * perAttack;

        // The frame that came in span_ - 1 frames ago leaves now.
        const float inRe = re[i], inIm = im[i];
        re[i] = static_cast<float>(delayRe_[delayAt_] * gain);
        im[i] = static_cast<float>(delayIm_[delayAt_] * gain);
        delayRe_[delayAt_] = inRe;
        delayIm_[delayAt_] = inIm;
        if (++delayAt_ == delayRe_.size()) delayAt_ = 0;
        lastGain_ = gain;
    }
    // The running sums are made afresh once a block, so that rounding
    // cannot pile up over hours.
    heldSum_ = 0;
    for (const double h : held_) heldSum_ += h;
    powerSum_ = 0;
    for (const double p : powers_) powerSum_ += p;
}

}  // namespace vorlix
