/*
 * Reads a block's passband power in dBFS and turns it into S-meter readings: SUnits maps the level
 * to units of 6 dB from the given S9 level, and SMeterText switches to dB over S9 once the rounded
 * excess reaches 1.
 */
#include "receiver/listening/signal_level.h"

#include <algorithm>
#include <cmath>

namespace vorlix {

namespace {
constexpr double kDbPerUnit = 6.0;
}

double PassbandDbfs(std::span<const float, kBlockFrames> re, std::span<const float, kBlockFrames> im) {
    double sum = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        const double r = re[i], m = im[i];
        sum += r * r + m * m;
    }
    const double mean = sum / kBlockFrames;
    // A zero mean reads kSilentDbfs without taking log10 of 0.
    return mean > 0 ? std::max(kSilentDbfs, 10 * std::log10(mean)) : kSilentDbfs;
}

double SUnits(double dbfs, double s9Dbfs) { return std::max(0.0, 9 + (dbfs - s9Dbfs) / kDbPerUnit); }

std::string SMeterText(double dbfs, double s9Dbfs) {
    const double over = std::round(dbfs - s9Dbfs);
    // E.g. dbfs -60.4 with s9Dbfs -73: over rounds 12.6 to 13, giving "S9+13".
    if (over >= 1) return "S9+" + std::to_string(static_cast<int>(over));
    // The unit reached: 2.9 units is S2, and just under S9 is S8.
    const int unit = std::min(9, static_cast<int>(std::floor(SUnits(dbfs, s9Dbfs) + 1e-9)));
    return "S" + std::to_string(unit);
}

}  // namespace vorlix
