/*
 * Checks how a block's spectrum becomes a picture: the fixed geometry of ticks and bars, the bar
 * height taken from a bin, and the pixels a line covers. PlottedCanvas sets each pixel
 * RasterizeLine names and is the picture GrayCanvas must match, for single lines, piled lines and
 * whole blocks, with its Version changing exactly when a pixel does. RecordingSurface captures the
 * lines DrawSpectrum asks for, in order. DrawingHost draws the spectrum the DSP chain passes to
 * SpectrumReady, so a complex tone can be found in its column.
 */
#include "receiver/spectrum_display.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <algorithm>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/sideband.h"
#include "support/recording_messages.h"
#include "support/signals.h"

namespace vorlix {
namespace {

using Spectrum = std::array<float, kTransformSize>;

// Rows of column x that are black, top to bottom.
std::vector<int> BlackRows(const GrayCanvas& canvas, int x) {
    std::vector<int> rows;
    for (int y = 0; y < canvas.height(); ++y) {
        if (canvas.at(x, y) == GrayCanvas::kBlack) rows.push_back(y);
    }
    return rows;
}

int BlackCount(const GrayCanvas& canvas) {
    int n = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) n += canvas.at(x, y) == GrayCanvas::kBlack;
    }
    return n;
}

// Height of the bar in column x: black rows in one run ending at row 120.
int BarRows(const GrayCanvas& canvas, int x) {
    // Climbs from kBarBaseline while pixels are black, so it counts one unbroken run and stops at
    // row 0 or the first white pixel.
    int rows = 0;
    while (rows <= kBarBaseline && canvas.at(x, kBarBaseline - rows) == GrayCanvas::kBlack) ++rows;
    return rows;
}

std::vector<int> Range(int from, int to) {  // from..to, both included
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// Only the nine tick marks, rows 125..139, and nothing else.
void ExpectTicksOnly(const GrayCanvas& canvas) {
    // Each tick is a line from row 125 to 140 whose end pixel is left out, hence 15 pixels.
    EXPECT_EQ(BlackCount(canvas), kTickCount * 15);
    for (int i = 0; i < kTickCount; ++i) EXPECT_EQ(BlackRows(canvas, TickX(i)), Range(125, 139));
}

TEST(SpectrumGeometry, TicksBarsAndBins) {
    // Ticks sit 43 pixels apart from column 34; bars run right to left, bar i in column 409 - i
    // showing bin 10 i.
    const std::array<int, kTickCount> ticks{34, 77, 120, 163, 206, 249, 292, 335, 378};
    for (int i = 0; i < kTickCount; ++i) EXPECT_EQ(TickX(i), ticks[i]) << i;
    EXPECT_EQ(BarX(0), 409);
    EXPECT_EQ(BarX(409), 0);
    EXPECT_EQ(BarBin(0), 0);
    EXPECT_EQ(BarBin(409), 4090);
}

TEST(SpectrumGeometry, BarHeightFromLevel) {
    struct Row {
        float re;
        double height;
    };
    // Read from these rows, the height is 20 ln of 5 |re| floored at 1: 2.0 gives 20 ln 10 ≈
    // 46.05, and 80 gives 20 ln 400.
    const Row rows[] = {
        {0.0f, 0.0},
        {0.2f, 0.0},  // 5 x 0.2 rounds to 1 in single precision
        {0.1f, 0.0},  // below 1: floored to 1
        {2.0f, 20.0 * std::log(10.0)},
        {-2.0f, 20.0 * std::log(10.0)},  // magnitude only
        {80.0f, 20.0 * std::log(400.0)},
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(BarHeight(r.re), r.height) << r.re;
    // 5 |re| is rounded to single before the logarithm.
    const float re = 0.3f;
    EXPECT_EQ(BarHeight(re), 20.0 * std::log(double{static_cast<float>(5.0 * double{re})}));
    // The product kept in double gives a different height, which shows the rounding to single
    // really takes place.
    EXPECT_NE(BarHeight(re), 20.0 * std::log(5.0 * double{re}));
}

// The pixels of column x from row `from` to row `to`, both included.
std::vector<Pixel> Column(int x, int from, int to) {
    std::vector<Pixel> v;
    // Steps up or down toward `to` and stops once it is added; from == to yields one pixel.
    for (int y = from;; y += from < to ? 1 : -1) {
        v.push_back({x, y});
        if (y == to) return v;
    }
}

TEST(LinePixels, RoundingEndsAndClipping) {
    struct Row {
        const char* what;
        double x1, y1, x2, y2;
        std::vector<Pixel> pixels;
    };
    // The surface is 10 by 10: ends beyond it clip to rows 0..9, the end pixel of a line is not
    // drawn, and a NaN coordinate draws nothing.
    const Row rows[] = {
        {"end pixel left out", 3, 5, 3, 8, Column(3, 5, 7)},
        {"upwards", 3, 8, 3, 5, Column(3, 8, 6)},
        {"same pixel draws nothing", 3, 5, 3.4, 5.3, {}},
        {"halves round to the lower pixel", 2.5, 4.5, 2.5, 2.5, {{3, 5}, {3, 4}}},
        {"just below a half", 3, 5, 3, 3.5001, {{3, 5}}},
        {"horizontal", 1, 2, 4, 2, {{1, 2}, {2, 2}, {3, 2}}},
        {"diagonal", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"clipped both ends", 3, 12, 3, -5, Column(3, 9, 0)},
        {"clipped diagonal", -2, -2, 2, 2, {{0, 0}, {1, 1}}},
        {"outside", 12, 0, 12, 5, {}},
        {"far away", 3, 1e300, 3, -1e300, Column(3, 9, 0)},
        {"not a number", 3, 1, 3, std::nan(""), {}},
    };
    for (const Row& r : rows) {
        std::vector<Pixel> got;
        RasterizeLine(r.x1, r.y1, r.x2, r.y2, 10, 10, [&](int x, int y) { got.push_back({x, y}); });
        EXPECT_EQ(got, r.pixels) << r.what;
    }
}

// A canvas that plots every pixel as RasterizeLine chooses it: what
// GrayCanvas must draw, however it goes about it.
class PlottedCanvas : public DrawingSurface {
public:
    // Row-major, one byte per pixel, white at first and after Clear.
    PlottedCanvas(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width * height), GrayCanvas::kWhite) {}
    void Clear() override { std::fill(pixels_.begin(), pixels_.end(), GrayCanvas::kWhite); }
    void DrawLine(double x1, double y1, double x2, double y2) override {
        RasterizeLine(x1, y1, x2, y2, width_, height_, [this](int x, int y) {
            pixels_[static_cast<size_t>(y * width_ + x)] = GrayCanvas::kBlack;
        });
    }
    bool SameAs(const GrayCanvas& canvas) const {
        // Compares width × height bytes from canvas.data(), so the canvas must be at least this
        // size.
        return std::equal(pixels_.begin(), pixels_.end(), canvas.data());
    }

private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

// Lines of every direction and length, with ends on, beside, between and
// far from the pixels, drawn alone and piled up on a small surface.
TEST(GrayCanvas, DrawsThePixelsTheRasterizerChooses) {
    GrayCanvas piled(10, 10);
    PlottedCanvas piledWant(10, 10);
    // Coordinates on, beside and halfway between pixels, outside the surface and at ±1e300;
    // columns add NaN, and each x2 gives a vertical, short, long or leftward slant.
    const double coordinates[] = {-1e300, -3, -0.5, 0, 0.49, 0.5, 2, 2.5, 6.7, 9, 9.5, 10, 14, 1e300};
    const double columns[] = {-1, -0.5, 0, 0.5, 3.2, 9.49, 9.5, 12, std::nan("")};
    int lines = 0;
    for (const double x1 : columns) {
        for (const double x2 : {x1, x1 + 0.3, x1 + 2.6, x1 - 7.0}) {
            for (const double y1 : coordinates) {
                for (const double y2 : coordinates) {
                    SCOPED_TRACE(testing::Message()
                                 << "(" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ")");
                    GrayCanvas canvas(10, 10);
                    PlottedCanvas want(10, 10);
                    canvas.DrawLine(x1, y1, x2, y2);
                    want.DrawLine(x1, y1, x2, y2);
                    ASSERT_TRUE(want.SameAs(canvas));
                    // Cleared every 41 lines so later lines still fall on white pixels and a
                    // wrongly set pixel still shows.
                    if (++lines % 41 == 0) {
                        piled.Clear();
                        piledWant.Clear();
                    }
                    // Taken before drawing, so the check below can tie a version change to a pixel
                    // change.
                    const std::vector<uint8_t> before(piled.data(), piled.data() + 100);
                    const uint64_t version = piled.Version();
                    piled.DrawLine(x1, y1, x2, y2);
                    piledWant.DrawLine(x1, y1, x2, y2);
                    ASSERT_TRUE(piledWant.SameAs(piled)) << "piled up";
                    ASSERT_EQ(piled.Version() != version,
                              !std::equal(before.begin(), before.end(), piled.data()))
                        << "the version changes when a pixel does, and only then";
                }
            }
        }
    }
    // 9 columns × 4 second columns × 14 × 14 coordinates = 7056 lines.
    EXPECT_EQ(lines, 9 * 4 * 14 * 14);
}

// Whole blocks of the display, piled up: the same picture, pixel for pixel.
TEST(GrayCanvas, DrawsTheDisplayAsTheRasterizerDoes) {
    GrayCanvas canvas;
    PlottedCanvas want(kDisplayWidth, kDisplayHeight);
    std::mt19937 rng(5);
    // Magnitudes 2^-8 to 2^12: the smallest make 5 |re| fall below 1 and draw no bar, the largest
    // 20 ln 20480 ≈ 198.6, taller than the 121 rows above the baseline.
    std::uniform_real_distribution<float> exponent(-8.0f, 12.0f);
    Spectrum re1{};
    for (int block = 0; block < 50; ++block) {
        for (float& v : re1) v = ((rng() & 1) ? -1.0f : 1.0f) * std::exp2(exponent(rng));
        // Clearing every tenth block keeps peak hold from filling the picture with black.
        if (block % 10 == 9) {
            canvas.Clear();
            want.Clear();
        }
        const std::vector<uint8_t> before(canvas.data(), canvas.data() + kDisplayWidth * kDisplayHeight);
        const uint64_t version = canvas.Version();
        DrawSpectrum(re1, canvas);
        DrawSpectrum(re1, want);
        ASSERT_TRUE(want.SameAs(canvas)) << "block " << block;
        ASSERT_EQ(canvas.Version() != version, !std::equal(before.begin(), before.end(), canvas.data()))
            << "block " << block;
        const uint64_t drawn = canvas.Version();
        // Under peak hold the same bars cover pixels already black, so the version must stay put.
        DrawSpectrum(re1, canvas);
        ASSERT_EQ(canvas.Version(), drawn) << "the same block again changes no pixel, block " << block;
    }
}

// Records the lines drawn, in order.
class RecordingSurface : public DrawingSurface {
public:
    struct Line {
        double x1, y1, x2, y2;
        bool operator==(const Line&) const = default;
    };
    void Clear() override { lines.clear(); }
    void DrawLine(double x1, double y1, double x2, double y2) override { lines.push_back({x1, y1, x2, y2}); }
    std::vector<Line> lines;
};

TEST(DrawSpectrum, TicksThenBarsFromTheRightEdge) {
    Spectrum re1{};
    for (int j = 0; j < kTransformSize; ++j) re1[j] = static_cast<float>(j % 7) * 0.37f - 1.0f;
    RecordingSurface surface;
    DrawSpectrum(re1, surface);
    // 9 ticks, then 410 bars, one for each bin 10 i from 0 to 4090.
    ASSERT_EQ(surface.lines.size(), 419u);
    for (int i = 0; i < kTickCount; ++i) {
        const double x = 34 + 43 * i;
        // Ticks come first, each from row 125 to row 140; bars follow from the right edge, each
        // rising from baseline row 120 by its height.
        EXPECT_EQ(surface.lines[i], (RecordingSurface::Line{x, 125, x, 140}));
    }
    for (int i = 0; i < kBarCount; ++i) {
        const double x = 409 - i;
        EXPECT_EQ(surface.lines[kTickCount + i],
                  (RecordingSurface::Line{x, 120, x, 120 - BarHeight(re1[10 * i])}))
            << i;
    }
}

TEST(DrawSpectrum, SilentBlockDrawsTicksOnly) {
    GrayCanvas canvas;
    Spectrum re1{};
    re1.fill(0.2f);  // level 1: zero height everywhere
    DrawSpectrum(re1, canvas);
    ExpectTicksOnly(canvas);
}

TEST(DrawSpectrum, OnlyEveryTenthBinIsShown) {
    GrayCanvas canvas;
    Spectrum re1{};
    // 1235 is not a multiple of 10, so no bar shows this bin.
    re1[1235] = 50.0f;
    DrawSpectrum(re1, canvas);
    ExpectTicksOnly(canvas);
}

TEST(DrawSpectrum, BarHeightAndColumn) {
    GrayCanvas canvas;
    Spectrum re1{};
    re1[1230] = 2.0f;   // bar 123 at x = 286, height 46.05: rows 75..120
    re1[1240] = -0.3f;  // bar 124 at x = 285, height 8.11: rows 113..120
    DrawSpectrum(re1, canvas);
    EXPECT_EQ(BlackRows(canvas, 286), Range(75, 120));
    EXPECT_EQ(BlackRows(canvas, 285), Range(113, 120));
    EXPECT_EQ(BlackCount(canvas), kTickCount * 15 + 46 + 8);
}

TEST(DrawSpectrum, TallBarsAreCutAtTheTopAndNothingLeaks) {
    GrayCanvas canvas;
    Spectrum re1{};
    // Both heights exceed the 121 rows from 0 to 120; the count below shows the clipped lines set
    // no pixel outside their columns.
    re1[0] = 2048.0f;   // x = 409, height 184.7
    re1[4090] = 1e30f;  // x = 0
    DrawSpectrum(re1, canvas);
    EXPECT_EQ(BlackRows(canvas, 409), Range(0, 120));
    EXPECT_EQ(BlackRows(canvas, 0), Range(0, 120));
    EXPECT_EQ(BlackCount(canvas), kTickCount * 15 + 2 * 121);
}

TEST(DrawSpectrum, PeakHoldUntilCleared) {
    GrayCanvas canvas;
    Spectrum tall{};
    tall[1230] = 2.0f;
    Spectrum low{};
    low[1230] = 0.5f;
    low[1000] = 1.0f;
    DrawSpectrum(tall, canvas);
    // 0.5 gives 20 ln 2.5 ≈ 18.3 rows, and bin 1000, bar 100 in column 309, gives 20 ln 5 ≈ 32.2:
    // the earlier 46-row bar is kept and the new one is added.
    DrawSpectrum(low, canvas);
    EXPECT_EQ(BarRows(canvas, 286), 46);  // the taller bar stays
    EXPECT_EQ(BarRows(canvas, 309), 32);  // a new bar adds to the picture

    // Clear wipes everything, ticks included, so the next draw shows the low block's 18 rows
    // alone.
    canvas.Clear();
    EXPECT_EQ(BlackCount(canvas), 0);
    DrawSpectrum(low, canvas);
    EXPECT_EQ(BarRows(canvas, 286), 18);
    EXPECT_EQ(BarRows(canvas, 309), 32);
}

TEST(DrawSpectrum, AMirroredBandIsDrawnFromTheLeftEdgeBesideTheSameTicks) {
    Spectrum re1{};
    for (int j = 0; j < kTransformSize; ++j) re1[j] = static_cast<float>(j % 7) * 0.37f - 1.0f;
    RecordingSurface surface;
    // Mirrored, bar i goes to column i, while the ticks keep their places.
    DrawSpectrum(re1, surface, /*mirrored=*/true);
    ASSERT_EQ(surface.lines.size(), 419u);
    for (int i = 0; i < kTickCount; ++i) {
        const double x = 34 + 43 * i;
        EXPECT_EQ(surface.lines[i], (RecordingSurface::Line{x, 125, x, 140}));
    }
    for (int i = 0; i < kBarCount; ++i) {
        const double x = i;
        EXPECT_EQ(surface.lines[kTickCount + i],
                  (RecordingSurface::Line{x, 120, x, 120 - BarHeight(re1[10 * i])}))
            << i;
    }
}

// The window's part in the chain, drawing what the chain hands over.
class DrawingHost : public test::FakeDspHost {
public:
    // DSP hands each block's spectrum here, and it is drawn straight onto the canvas, mirrored or
    // not as set.
    void SpectrumReady(std::span<const float, kTransformSize> re1) override {
        DrawSpectrum(re1, canvas, mirrored);
    }
    GrayCanvas canvas;
    bool mirrored = false;
};

TEST(DrawSpectrum, ComplexToneShowsAtItsColumn) {
    // 562.5 Hz is 48 bins up: column 204.2 + 562.5 / 117.1875 = 209;
    // -609.375 Hz is 52 bins down: column 204.2 - 5.2 = 199. A tone on an
    // even bin leaks nothing into bins an even distance away, so only that
    // column shows a bar.
    for (const double hz : {562.5, -609.375}) {
        auto state = std::make_unique<ReceiverState>();
        DrawingHost host;
        // Amplitude 100 over exactly one block, so a single DSP call yields one spectrum; the
        // expected height, 20 ln 31.25, is about 68.8.
        const auto iq = test::ComplexTone(hz, 100.0, kBlockFrames);
        std::copy(iq.begin(), iq.end(), state->inSamples.begin());
        DSP(*state, host);
        const int column = hz > 0 ? 209 : 199;
        EXPECT_EQ(BarRows(host.canvas, column), 69) << hz;  // 20 ln(5 x 2048 x 100 / 32768)
        EXPECT_EQ(BlackCount(host.canvas), kTickCount * 15 + 69) << hz;
    }
}

TEST(DrawSpectrum, AMirroredBandStillRisesToTheRight) {
    // Mirrored, column x shows (10 x - 2048) bins: 609.375 Hz is 52 bins up,
    // column 210; -562.5 Hz is 48 bins down, column 200.
    for (const auto& [hz, column] : {std::pair{609.375, 210}, std::pair{-562.5, 200}}) {
        auto state = std::make_unique<ReceiverState>();
        DrawingHost host;
        // Must match the mirrored band, so the bars are drawn from the left edge.
        host.mirrored = true;
        auto iq = test::ComplexTone(hz, 100.0, kBlockFrames);
        MirrorBand(iq);
        std::copy(iq.begin(), iq.end(), state->inSamples.begin());
        DSP(*state, host);
        EXPECT_EQ(BarRows(host.canvas, column), 69) << hz;
        EXPECT_EQ(BlackCount(host.canvas), kTickCount * 15 + 69) << hz;
    }
}

}  // namespace
}  // namespace vorlix
