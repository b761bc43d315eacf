// How clean a steady tone comes out: the tone against everything else
// the audio holds.
#pragma once

#include <cmath>
#include <vector>

#include "support/signals.h"

namespace vorlix::test {

// How far a tone at `hz` stands above everything else in x, in dB: the
// tone and a constant fitted by least squares, the constant left out of
// both (the output step's floor puts half a unit of offset into every
// filter's audio alike, and nobody hears it).
inline double ToneAboveRest(const std::vector<double>& x, double hz) {
    // Normal equations for x ~ a cos + b sin + c.
    double m[3][4] = {};
    for (size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / kRate;
        const double f[3] = {std::cos(phase), std::sin(phase), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += f[r] * f[c];
            m[r][3] += f[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double k = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= k * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], offset = m[2][3] / m[2][2];
    double tone = 0, rest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / kRate;
        const double t = a * std::cos(phase) + b * std::sin(phase);
        tone += t * t;
        rest += (x[i] - offset - t) * (x[i] - offset - t);
    }
    return 10 * std::log10(tone / rest);
}

}  // namespace vorlix::test
