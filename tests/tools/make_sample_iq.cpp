// Writes a sample I/Q file of complex tones for trying vorlix-demod:
//   make_sample_iq OUTPUT SECONDS HZ [HZ ...]
// Each tone is left = A cos, right = A sin at HZ (negative HZ allowed),
// A = 6000 of 32767, as a quadrature front end would deliver it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/wav_files.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_sample_iq OUTPUT SECONDS HZ [HZ ...]\n");
        return 2;
    }
    const int frames = static_cast<int>(std::atof(argv[2]) * vorlix::test::kRate);
    std::vector<int16_t> iq(2 * static_cast<size_t>(frames), 0);
    for (int i = 3; i < argc; ++i) {
        const std::vector<int16_t> tone = vorlix::test::ComplexTone(std::atof(argv[i]), 6000, frames);
        for (size_t k = 0; k < iq.size(); ++k) iq[k] = static_cast<int16_t>(iq[k] + tone[k]);
    }
    try {
        vorlix::test::WriteIq(argv[1], iq);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_iq: %s\n", e.what());
        return 1;
    }
    return 0;
}
