// vorlix-demod's filter, AGC and signal level as a user runs them, on
// bands that vorlix-band makes: a steady tone's purity, a fade and a jump
// held by the AGC without a clipped sample, and the level against the
// passband power worked out here from the band itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/listening/agc.h"
#include "receiver/listening/clean_filter.h"
#include "receiver/dsp.h"
#include "receiver/sideband.h"
#include "support/signals.h"
#include "support/tone_purity.h"
#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

const std::string kDemod = VORLIX_DEMOD_EXE;
const std::string kBand = VORLIX_BAND_EXE;
constexpr double kCarrier = 6000;  // a tuning position of the lower sideband

// Runs `argv`, which must succeed; returns what it said on stderr.
std::string RunOk(const std::vector<std::string>& argv) {
    const test::ProgramResult r = test::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return r.err;
}

// The left channel of a WAV file (both carry the same audio), from `first`.
std::vector<double> Heard(const std::string& path, size_t first = 0) {
    const test::Sound sound = test::ReadSound(path);
    std::vector<double> left = test::Channel(sound.samples, 0);
    return {left.begin() + static_cast<long>(std::min(first, left.size())), left.end()};
}

double Db(double power) { return 10 * std::log10(power); }

class ListeningCliTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir / name; }
    // vorlix-demod on `band` with `options`, into heard.wav; stderr.
    std::string Demod(const std::string& band, std::vector<std::string> options) {
        options.insert(options.begin(), kDemod);
        options.insert(options.end(), {band, Path("heard.wav")});
        return RunOk(options);
    }
    test::TempDir dir;
};

// The tone a station of vorlix-band plays, 1000 Hz below its carrier, heard
// on either sideband: clean, it stands 80 dB above everything else; through
// the chain's blocks, about 30 dB.
TEST_F(ListeningCliTest, SteadyToneIsEightyDbCleanWithTheCleanFilter) {
    RunOk({kBand, "--station", "6000:tone=1000@-12", "--duration", "4", Path("band.wav")});
    // On the upper sideband, a carrier on a tuning position 1015.625 Hz
    // below the tone.
    const double usbCarrier = kCarrier - 1000 - 1015.625;
    ASSERT_EQ(CarrierHz(Sideband::kUpper, NearestPosition(Sideband::kUpper, usbCarrier)), usbCarrier);
    struct Row {
        std::vector<std::string> options;
        double audioHz;
        bool clean;
    };
    const Row rows[] = {
        {{"--carrier", "6000"}, 1000, false},
        {{"--carrier", "6000", "--filter=block"}, 1000, false},
        {{"--carrier", "6000", "--filter=clean"}, 1000, true},
        {{"--usb", "--carrier", "3984.375", "--filter", "clean"}, 1015.625, true},
    };
    for (const Row& row : rows) {
        std::ostringstream name;
        for (const std::string& o : row.options) name << o << ' ';
        SCOPED_TRACE(name.str());
        // At twice the gain, the tone nearer full scale: at a gain of 1 the
        // output's own 16-bit rounding lies only 79 dB below it.
        std::vector<std::string> options = row.options;
        options.insert(options.end(), {"--gain", "7"});
        Demod(Path("band.wav"), options);
        const std::vector<double> audio = Heard(Path("heard.wav"), 48000);
        ASSERT_GT(test::ToneAmplitude(audio, row.audioHz), 500.0);
        const double purity = test::ToneAboveRest(audio, row.audioHz);
        std::printf("  %s: tone %.1f dB above the rest\n", name.str().c_str(), purity);
        if (row.clean) {
            EXPECT_GE(purity, 80.0);
        } else {
            EXPECT_LT(purity, 40.0) << "the chain's block edges are no longer heard: measure again";
        }
    }
}

// A station on vorlix-band whose strength follows `dbAt` (0 at its peak,
// -12 dBFS): the station's source is a 1000 Hz tone with that envelope.
void FadingBand(const std::string& source, const std::string& band, double seconds,
                const std::function<double(double)>& dbAt) {
    std::vector<int16_t> tone(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        tone[i] = static_cast<int16_t>(
            std::lround(30000 * std::pow(10.0, dbAt(t) / 20) * std::sin(2 * M_PI * 1000 * t)));
    }
    test::WriteSound<int16_t>(source, tone, 1);
    RunOk({kBand, "--station", "6000:" + source + "@-12", "--noise", "-90", "--duration",
           std::to_string(seconds), band});
}

// The level of each 10 ms of the audio (ten periods of the tone), dB.
std::vector<double> LevelsPer10Ms(const std::vector<double>& audio) {
    std::vector<double> levels;
    for (size_t at = 0; at + 480 <= audio.size(); at += 480) {
        levels.push_back(
            Db(test::Rms(std::span(audio).subspan(at, 480)) * test::Rms(std::span(audio).subspan(at, 480))));
    }
    return levels;
}

// With the gain at its most (60, 1000 times), a station fading 20 dB over a
// minute and back, and a station jumping up 30 dB from one block to the
// next, come out within 3 dB of the level they start at, with no sample
// clipped; without the AGC the same gain clips them.
TEST_F(ListeningCliTest, TheAgcHoldsAFadeAndAJumpWithoutClipping) {
    struct Band {
        const char* name;
        double seconds;
        std::function<double(double)> dbAt;
        double changeAt;  // the jump, where the AGC's ramp is let be; 0: none
    };
    const Band bands[] = {
        {"a 20 dB fade over a minute and back", 125,
         [](double t) { return t < 5 ? 0.0 : -10 * (1 - std::cos(2 * M_PI * (t - 5) / 120)); }, 0},
        {"a 30 dB jump", 8, [](double t) { return t < 4 ? -30.0 : 0.0; }, 4},
    };
    for (const Band& band : bands) {
        SCOPED_TRACE(band.name);
        FadingBand(Path("source.wav"), Path("band.wav"), band.seconds, band.dbAt);
        Demod(Path("band.wav"), {"--carrier", "6000", "--gain", "60"});
        const std::vector<double> fixed = Heard(Path("heard.wav"));
        EXPECT_EQ(*std::max_element(fixed.begin(), fixed.end()), 10000)
            << "the band no longer clips without the AGC";

        struct Row {
            std::vector<std::string> options;
            int agcDelay;     // frames of the AGC's look-ahead
            int filterDelay;  // frames of the filter's delay, half its length
        };
        const Row rows[] = {
            {{"--agc"}, Agc(AgcSpeed::kSlow).delayFrames(), 0},
            {{"--agc=fast"}, Agc(AgcSpeed::kFast).delayFrames(), 0},
            {{"--agc=slow", "--filter=clean"}, Agc(AgcSpeed::kSlow).delayFrames(), kCleanFilterDelayFrames},
        };
        for (const Row& row : rows) {
            const std::vector<std::string>& agc = row.options;
            SCOPED_TRACE(agc.back());
            std::vector<std::string> options = {"--carrier", "6000", "--gain", "60"};
            options.insert(options.end(), agc.begin(), agc.end());
            Demod(Path("band.wav"), options);
            const std::vector<double> audio = Heard(Path("heard.wav"));
            double loudest = 0;
            for (const double s : audio) loudest = std::max(loudest, std::abs(s));
            EXPECT_LT(loudest, 9999.0);

            // From the first second on, against the level of the second.
            const std::vector<double> levels = LevelsPer10Ms(audio);
            const double start = levels[100];
            double low = start, high = start, lowAt = 0;
            for (size_t w = 100; w < levels.size(); ++w) {
                const double t = static_cast<double>(w) / 100;
                // The jump as the filter spreads it, over its length, and the
                // AGC's ramp down over the attack time before it.
                const double heardAt = band.changeAt + (row.agcDelay + row.filterDelay) / 48000.0;
                const double spread = row.filterDelay / 48000.0 + 0.02;
                if (band.changeAt > 0 && t > heardAt - spread && t < heardAt + spread) continue;
                if (levels[w] < low) lowAt = t;
                low = std::min(low, levels[w]);
                high = std::max(high, levels[w]);
            }
            std::printf("  %s, %s: at %.1f dB of full scale, from %+.2f (at %.2f s) to %+.2f dB of that\n",
                        band.name, agc.back().c_str(), start - Db(1e8), low - start, lowAt, high - start);
            EXPECT_GT(start, Db(1e8) - 20) << "not brought up towards the AGC's target";
            EXPECT_GE(low - start, -3.0);
            EXPECT_LE(high - start, 3.0);
        }
    }
}

// The power in the passband, dBFS, of each whole second of a band, worked
// out from its spectrum: 4000-frame pieces under a Blackman-Harris window,
// whose leakage lies 92 dB down, 12 Hz a bin, the bins from the carrier
// down to 2414 Hz below it summed.
std::vector<double> PassbandPerSecond(const std::string& path) {
    const test::Sound band = test::ReadSound(path);
    constexpr int kPiece = 4000;
    std::vector<double> window(kPiece);
    double windowPower = 0;
    for (int n = 0; n < kPiece; ++n) {
        const double x = 2 * M_PI * n / kPiece;
        window[n] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowPower += window[n] * window[n];
    }
    std::vector<double> seconds;
    const size_t frames = band.samples.size() / 2;
    for (size_t second = 0; (second + 1) * 48000 <= frames; ++second) {
        double power = 0;
        for (size_t piece = second * 48000; piece < (second + 1) * 48000; piece += kPiece) {
            for (int k = 0; 12.0 * k < 2414; ++k) {
                const double hz = kCarrier - 12.0 * k;
                std::complex<double> sum = 0;
                for (int n = 0; n < kPiece; ++n) {
                    const size_t f = piece + static_cast<size_t>(n);
                    const std::complex<double> x(band.samples[2 * f] / 32768.0,
                                                 band.samples[2 * f + 1] / 32768.0);
                    sum += window[n] * x * std::polar(1.0, -2 * M_PI * hz * n / 48000);
                }
                // Parseval, for the windowed piece.
                power += std::norm(sum) / (double{kPiece} * windowPower);
            }
        }
        seconds.push_back(Db(power / (48000 / kPiece)));
    }
    return seconds;
}

struct LevelLine {
    double seconds;
    double dbfs;
    std::string meter;  // "" without --s9
};

std::vector<LevelLine> LevelLines(const std::string& err) {
    std::vector<LevelLine> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("vorlix-demod: ")) continue;  // what the input checks tell
        LevelLine l;
        char meter[16] = "";
        const int n = std::sscanf(line.c_str(), "%lf s: %lf dBFS %15s", &l.seconds, &l.dbfs, meter);
        EXPECT_GE(n, 2) << line;
        l.meter = meter;
        lines.push_back(l);
    }
    return lines;
}

// From a full-scale station down to one at -90 dBFS, with and without
// noise, through either filter: each second's level as vorlix-demod
// --level prints it within 1 dB of the band's passband power; the S-meter
// reads it from the S9 given.
TEST_F(ListeningCliTest, TheLevelIsThePassbandPowerOfTheBand) {
    struct Row {
        std::vector<std::string> band;
        std::vector<const char*> filters;
    };
    const std::vector<const char*> both = {"--filter=block", "--filter=clean"};
    const Row rows[] = {
        {{"--station", "6000:tone=1200@-1"}, both},
        {{"--station", "6000:tone=300@-30", "--noise", "-60", "--carrier", "9000@-6"}, both},
        {{"--noise", "-40"}, both},
        {{"--station", "6000:tone=2000@-60", "--noise", "-80"}, both},
        // A station 57 dB stronger 8 kHz away: the chain's block edges let
        // it into the audio, and into its level, 11 dB above this one.
        {{"--station", "6000:tone=2000@-60", "--noise", "-80", "--station", "-3000:tone@-3"},
         {"--filter=clean"}},
        {{"--station", "6000:tone=700@-90"}, both},
    };
    for (const Row& row : rows) {
        std::vector<std::string> band = {kBand, "--duration", "4"};
        band.insert(band.end(), row.band.begin(), row.band.end());
        band.push_back(Path("band.wav"));
        RunOk(band);
        const std::vector<double> expected = PassbandPerSecond(Path("band.wav"));
        ASSERT_EQ(expected.size(), 4u);
        for (const char* filter : row.filters) {
            SCOPED_TRACE(testing::Message() << band[3] << ' ' << band[4] << ", " << filter);
            const std::vector<LevelLine> lines =
                LevelLines(Demod(Path("band.wav"), {"--carrier", "6000", "--level", filter}));
            ASSERT_EQ(lines.size(), 4u);
            // The first second holds the filters' start.
            for (size_t s = 1; s < 4; ++s) {
                EXPECT_EQ(lines[s].seconds, static_cast<double>(s + 1));
                EXPECT_NEAR(lines[s].dbfs, expected[s], 1.0) << "second " << s + 1;
                EXPECT_EQ(lines[s].meter, "");
            }
            std::printf("  %s %s, %s: %.1f dBFS, the band's passband %.1f dBFS\n", band[3].c_str(),
                        band[4].c_str(), filter, lines[2].dbfs, expected[2]);
        }
    }

    // The station at -30 dBFS read from S9 at -42 and at -13 dBFS.
    RunOk({kBand, "--duration", "2", "--station", "6000:tone@-30", Path("band.wav")});
    const double level = PassbandPerSecond(Path("band.wav"))[1];
    ASSERT_NEAR(level, -30.0, 0.3);
    EXPECT_EQ(LevelLines(Demod(Path("band.wav"), {"--carrier", "6000", "--level", "--s9", "-42"}))[1].meter,
              "S9+12");
    EXPECT_EQ(LevelLines(Demod(Path("band.wav"), {"--carrier", "6000", "--level", "--s9=-13"}))[1].meter, "S6");
}

}  // namespace
}  // namespace vorlix
