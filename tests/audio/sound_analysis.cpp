/*
 * Turns recorded samples into levels and compares them. Heard reduces a tone to 5 ms levels,
 * scaled so a sine at full amplitude reads 1, and marks its loud stretch. StepWindow, BestLag,
 * Gaps and SilentMs all work from those levels, that onset and that end, and the lag BestLag finds
 * is the one Gaps takes. QuietWindows and MedianToneLevel work on the raw samples instead, in 20
 * ms pieces, and judge them by medians so a few spoiled pieces do not move the result.
 */
#include "sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "support/signals.h"

namespace vorlix::test {

Heard::Heard(const std::vector<double>& samples, double fullAmplitude) {
    // Only whole windows count: a tail shorter than kWindowFrames frames is dropped. A sine's RMS
    // times √2 is its amplitude, so a tone at fullAmplitude reads 1.0 and one at half of it reads
    // 0.5.
    for (size_t i = 0; i + kWindowFrames <= samples.size(); i += kWindowFrames) {
        const std::span<const double> window(samples.data() + i, kWindowFrames);
        level.push_back(Rms(window) * std::sqrt(2.0) / fullAmplitude);
    }
    // Onset and end bracket every window at 0.25 or more. Quieter windows between them stay
    // inside, so a dropout in the middle does not move end.
    for (size_t w = 0; w < level.size(); ++w) {
        if (level[w] >= 0.25) {
            if (!onset) onset = w;
            end = w + 1;
        }
    }
}

size_t Heard::StepWindow(double below) const {
    constexpr size_t kHold = 20;
    // Looks for 20 windows (100 ms) in a row that are all below `below`. With no onset the search
    // starts at window 0, and if no such run is found the result is level.size().
    for (size_t w = onset.value_or(0); w + kHold <= level.size(); ++w) {
        if (std::all_of(level.begin() + static_cast<long>(w), level.begin() + static_cast<long>(w + kHold),
                        [below](double v) { return v < below; })) {
            return w;
        }
    }
    return level.size();
}

std::optional<int> BestLag(const Heard& earlier, const Heard& later, int maxLag) {
    if (!later.onset) return std::nullopt;
    // Matching starts 40 windows (200 ms) before the onset, so the rise of the tone takes part in
    // it.
    const size_t from = *later.onset > 40 ? *later.onset - 40 : 0;
    std::optional<int> best;
    double bestCost = 0.2;  // a mean mismatch above this is no match
    for (int lag = 0; lag <= maxLag; ++lag) {
        double cost = 0;
        size_t n = 0;
        // w starts no lower than lag, so w − lag never wraps. The sum stops where `earlier` runs
        // out.
        for (size_t w = std::max(from, static_cast<size_t>(lag)); w < later.end; ++w) {
            const size_t v = w - static_cast<size_t>(lag);
            if (v >= earlier.level.size()) break;
            cost += std::abs(later.level[w] - earlier.level[v]);
            ++n;
        }
        // A lag counts only with more than 200 windows (1 s) compared and a mean below the best so
        // far. The comparison is strict, so on a tie the smaller lag is kept.
        if (n > 200 && cost / static_cast<double>(n) < bestCost) {
            bestCost = cost / static_cast<double>(n);
            best = lag;
        }
    }
    return best;
}

std::vector<Gap> Gaps(const Heard& earlier, const Heard& later, int lag, double ratio) {
    std::vector<Gap> gaps;
    if (!later.onset) return gaps;
    constexpr size_t kEdge = 10;
    const auto shift = static_cast<size_t>(lag);
    std::optional<size_t> open;
    // 10 windows (50 ms) are left out at each end of `later`, and v must have 10 windows of
    // `earlier` on each side. Example: with lag 4 and onset 100, w runs from 110 and v from 106.
    for (size_t w = *later.onset + kEdge; w + kEdge < later.end; ++w) {
        bool gap = false;
        if (w >= shift + kEdge && w - shift + kEdge < earlier.level.size()) {
            const size_t v = w - shift;
            // Only windows v−10 to v+9 all above 0.25 make a gap possible, so a gap in `earlier`
            // itself is never blamed on `later`.
            const bool bandHadSound = std::all_of(earlier.level.begin() + static_cast<long>(v - kEdge),
                                                  earlier.level.begin() + static_cast<long>(v + kEdge),
                                                  [](double x) { return x > 0.25; });
            gap = bandHadSound && later.level[w] < ratio * earlier.level[v];
        }
        if (gap && !open) open = w;
        // A stretch is reported once it closes, and one still open at the last window is not
        // added. Example: opening at onset+30 and closing at onset+34 gives {150 ms, 20 ms}.
        if (!gap && open) {
            gaps.push_back({static_cast<double>(*open - *later.onset) * kWindowSeconds * 1000,
                            static_cast<double>(w - *open) * kWindowSeconds * 1000});
            open.reset();
        }
    }
    return gaps;
}

double SilentMs(const Heard& heard, double below) {
    if (!heard.onset) return 0;
    // Each window below `below` between onset and end counts as 5 ms. Windows after end, where the
    // tone stopped, are not counted.
    const auto silent = std::count_if(heard.level.begin() + static_cast<long>(*heard.onset),
                                      heard.level.begin() + static_cast<long>(heard.end),
                                      [below](double x) { return x < below; });
    return static_cast<double>(silent) * kWindowSeconds * 1000;
}

Quiet QuietWindows(const std::vector<double>& samples, size_t fromFrame, size_t toFrame) {
    std::vector<double> levels;
    // Only whole 20 ms windows count, from fromFrame up to toFrame or the end of samples,
    // whichever comes first.
    for (size_t f = fromFrame; f + kQuietWindowFrames <= std::min(toFrame, samples.size());
         f += kQuietWindowFrames) {
        levels.push_back(Rms(std::span<const double>(samples.data() + f, kQuietWindowFrames)));
    }
    Quiet quiet;
    quiet.windows = levels.size();
    if (levels.empty()) return quiet;
    std::vector<double> sorted = levels;
    // The median is found on a copy, so levels keeps its time order. With an even count, the upper
    // of the two middle values is taken.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    size_t run = 0;
    for (size_t w = 0; w < levels.size(); ++w) {
        // Example: levels 100, 100, 10, 10, 100 give a median of 100 and a threshold of 25. That
        // makes 2 quiet windows and 1 gap starting at window 2, with longest 2.
        if (levels[w] < median / 4) {
            ++quiet.quiet;
            if (run == 0) {
                ++quiet.gaps;
                quiet.atMs.push_back(static_cast<double>(w * kQuietWindowFrames) / kRate * 1000);
            }
            quiet.longest = std::max(quiet.longest, ++run);
        } else {
            run = 0;
        }
    }
    return quiet;
}

std::string Quiet::Text() const {
    std::string text = std::to_string(quiet) + " of " + std::to_string(windows) + " quiet";
    if (quiet == 0) return text;
    text += " in " + std::to_string(gaps) + " gaps, the longest " +
            std::to_string(longest * kQuietWindowFrames * 1000 / static_cast<size_t>(kRate)) + " ms, at ms:";
    // At most eight gap starts are listed, followed by " ..." if there are more.
    for (size_t i = 0; i < atMs.size() && i < 8; ++i) text += " " + std::to_string(static_cast<long>(atMs[i]));
    if (atMs.size() > 8) text += " ...";
    return text;
}

ToneLevel MedianToneLevel(const std::vector<double>& samples, double hz, size_t fromWindow, size_t toWindow) {
    // Pieces are four windows long, and only whole pieces between the two windows are measured.
    constexpr size_t kPiece = 4 * kWindowFrames;
    std::vector<double> amplitudes, purities;
    for (size_t i = fromWindow * kWindowFrames;
         i + kPiece <= std::min(toWindow * kWindowFrames, samples.size()); i += kPiece) {
        const std::span<const double> piece(samples.data() + i, kPiece);
        const double amplitude = ToneAmplitude(piece, hz);
        amplitudes.push_back(amplitude);
        // Purity is the tone's amplitude over √2·RMS of the whole piece. It is 1 for a pure sine
        // and lower when other sound or a drop shares the piece.
        purities.push_back(amplitude / (std::sqrt(2.0) * Rms(piece)));
    }
    // With no whole piece the result is {0, 0}.
    if (amplitudes.empty()) return {0, 0};
    // The vector is taken by value, so each median reorders its own copy; with an even count the
    // upper middle value is returned.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {median(amplitudes), median(purities)};
}

}  // namespace vorlix::test
