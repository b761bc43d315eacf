// The spectrum display: for every block, a scale of nine tick marks and 410
// bars showing the level of every tenth bin of the half-swapped spectrum.
// Nothing erases the surface between blocks, so the bars pile up into a
// peak-hold picture until the user clears it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "receiver/receiver_state.h"

namespace vorlix {

// Where the display draws. Coordinates are pixels with the origin at the
// top-left corner, x to the right, y downwards; the background is white.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;
    // Erases everything drawn: the whole surface becomes background.
    virtual void Clear() = 0;
    // A solid black line one pixel wide; whatever falls outside the surface
    // is cut off. Pixels are chosen as RasterizeLine says.
    virtual void DrawLine(double x1, double y1, double x2, double y2) = 0;
};

// The drawing area the display needs: x = 0..409, y = 0..140.
inline constexpr int kDisplayWidth = 410;
inline constexpr int kDisplayHeight = 141;

inline constexpr int kTickCount = 9;
inline constexpr int kTickTop = 125;
inline constexpr int kTickBottom = 140;
inline constexpr int kBarCount = 410;
inline constexpr int kBarBaseline = 120;

// Tick i (0..8) stands every 43 pixels from x = 34: about every 5 kHz from
// -20 kHz to +20 kHz.
constexpr int TickX(int i) { return 34 + 43 * i; }
// Bar i shows bin 10 i of the spectrum and stands at x = 409 - i, so that
// frequency rises to the right (the spectrum's index runs the other way).
constexpr int BarX(int i) { return kDisplayWidth - 1 - i; }
constexpr int BarBin(int i) { return 10 * i; }
// The spectrum of a mirrored band (heard on its upper sideband) is drawn
// the other way round, bar i at x = i, so that the band as it is on the air
// still rises to the right; column x then shows (10 x - 2048) bins, 0.6 of
// a column left of where the unmirrored drawing shows the same frequency.
constexpr int MirroredBarX(int i) { return i; }

// Level of a bin for the display: 5 |re|, rounded to single precision,
// raised to 1 when below, so that the logarithm is never negative.
float BarLevel(float re);
// Bar height in pixels, 20 ln(level): one decibel is ln 10, about 2.3 pixels.
double BarHeight(float re);

struct Pixel {
    int x = 0;
    int y = 0;
    bool operator==(const Pixel&) const = default;
};

// How a line becomes pixels. The pixel (px, py) is centred on the integer
// point (px, py); an end point goes to the pixel it lies in, a point on the
// border between two pixels to the right or lower one: PixelOf(c) =
// floor(c + 0.5). Each coordinate is first limited to within a million
// pixels of the origin.
int PixelOf(double coordinate);

// The line runs from the first end's pixel towards the second end's pixel,
// one pixel per step along its longer axis, and leaves that last pixel out.
// So a line whose ends fall in the same pixel draws nothing (a bar lower
// than half a pixel leaves its column empty), a line from y = 125 to 140
// covers rows 125..139, and a bar of height h covers h rounded to whole
// rows (halves down) upwards from row 120. Pixels outside width x height
// are skipped, and a line with an end point that is not a number draws
// nothing. Calls plot(x, y) for each pixel drawn, in order from the first
// end.
template <typename Plot>
void RasterizeLine(double x1, double y1, double x2, double y2, int width, int height, Plot&& plot);

// Draws one block: the tick marks, then the bars from the right edge to the
// left (from the left edge to the right when `mirrored`: the ticks stay
// where they are). Reads only every tenth entry of re1, the real parts.
void DrawSpectrum(std::span<const float, kTransformSize> re1, DrawingSurface& surface, bool mirrored = false);

// A surface kept in memory, one byte per pixel: 255 white, 0 black. The
// window shows it; tools save it as a picture.
class GrayCanvas : public DrawingSurface {
public:
    GrayCanvas(int width = kDisplayWidth, int height = kDisplayHeight);

    void Clear() override;
    void DrawLine(double x1, double y1, double x2, double y2) override;

    int width() const { return width_; }
    int height() const { return height_; }
    // Rows top to bottom, `width()` bytes each, no padding.
    const uint8_t* data() const { return pixels_.data(); }
    uint8_t at(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    // Changes whenever a pixel does, and at Clear; a drawing that changes
    // no pixel leaves it. A display piles much the same bars on one another
    // block after block, and the window need not repaint what stayed.
    uint64_t Version() const { return version_; }

    static constexpr uint8_t kWhite = 255;
    static constexpr uint8_t kBlack = 0;

private:
    // Rows top..bottom of a column; none when top > bottom.
    struct Run {
        int top = 1;
        int bottom = 0;
    };
    void FillColumn(int x, int top, int bottom);
    void FillRows(int x, int top, int bottom);

    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
    std::vector<Run> knownBlack_;  // per column, rows that are surely black
    uint64_t version_ = 0;
};

// ---------------------------------------------------------------------------

namespace detail {
// Integer end points of a line, or false when it draws nothing.
bool LineEnds(double x1, double y1, double x2, double y2, Pixel& from, Pixel& to);
// Rounded a + d * t / n for n > 0, half up, in exact integer arithmetic.
constexpr int64_t Step(int64_t a, int64_t d, int64_t t, int64_t n) {
    const int64_t num = 2 * (a * n + d * t) + n;
    const int64_t den = 2 * n;
    return num >= 0 ? num / den : -((-num + den - 1) / den);
}
}  // namespace detail

template <typename Plot>
void RasterizeLine(double x1, double y1, double x2, double y2, int width, int height, Plot&& plot) {
    Pixel a;
    Pixel b;
    if (!detail::LineEnds(x1, y1, x2, y2, a, b)) return;
    const int64_t dx = int64_t{b.x} - a.x;
    const int64_t dy = int64_t{b.y} - a.y;
    const int64_t n = dx < 0 ? (dy < 0 ? std::max(-dx, -dy) : std::max(-dx, dy))
                             : (dy < 0 ? std::max(dx, -dy) : std::max(dx, dy));
    if (n == 0) return;
    // Each step moves one pixel along the longer axis, so only steps that
    // can reach the surface along that axis need looking at.
    int64_t first = 0;
    int64_t last = n - 1;
    const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    const int64_t start = alongX ? a.x : a.y;
    const int64_t dir = (alongX ? dx : dy) < 0 ? -1 : 1;
    const int64_t limit = alongX ? width : height;
    if (dir > 0) {
        first = std::max<int64_t>(first, -start);
        last = std::min<int64_t>(last, limit - 1 - start);
    } else {
        first = std::max<int64_t>(first, start - (limit - 1));
        last = std::min<int64_t>(last, start);
    }
    for (int64_t t = first; t <= last; ++t) {
        const int64_t x = detail::Step(a.x, dx, t, n);
        const int64_t y = detail::Step(a.y, dy, t, n);
        if (x >= 0 && x < width && y >= 0 && y < height) {
            plot(static_cast<int>(x), static_cast<int>(y));
        }
    }
}

}  // namespace vorlix
