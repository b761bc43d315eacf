#include "receiver/spectrum_display.h"

#include <cmath>

namespace vorlix {

float BarLevel(float re) {
    const auto a = static_cast<float>(5.0 * std::fabs(double{re}));
    return a <= 1.0f ? 1.0f : a;
}

double BarHeight(float re) { return 20.0 * std::log(double{BarLevel(re)}); }

int PixelOf(double coordinate) {
    constexpr double kFar = 1e6;
    return static_cast<int>(std::floor(std::clamp(coordinate, -kFar, kFar) + 0.5));
}

namespace detail {
bool LineEnds(double x1, double y1, double x2, double y2, Pixel& from, Pixel& to) {
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) return false;
    from = {PixelOf(x1), PixelOf(y1)};
    to = {PixelOf(x2), PixelOf(y2)};
    return true;
}
}  // namespace detail

void DrawSpectrum(std::span<const float, kTransformSize> re1, DrawingSurface& surface, bool mirrored) {
    for (int i = 0; i < kTickCount; ++i) {
        surface.DrawLine(TickX(i), kTickTop, TickX(i), kTickBottom);
    }
    for (int i = 0; i < kBarCount; ++i) {
        const double x = mirrored ? MirroredBarX(i) : BarX(i);
        surface.DrawLine(x, kBarBaseline, x, kBarBaseline - BarHeight(re1[BarBin(i)]));
    }
}

GrayCanvas::GrayCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), kWhite),
      knownBlack_(static_cast<size_t>(std::max(width, 0))) {}

void GrayCanvas::Clear() {
    std::fill(pixels_.begin(), pixels_.end(), kWhite);
    std::fill(knownBlack_.begin(), knownBlack_.end(), Run{});
    ++version_;
}

void GrayCanvas::DrawLine(double x1, double y1, double x2, double y2) {
    Pixel a;
    Pixel b;
    if (!detail::LineEnds(x1, y1, x2, y2, a, b)) return;
    // Every line of the display is upright: one step per row, from the
    // first end's row towards the second's, which is left out, all in the
    // first end's column. Only the rows on the surface are filled.
    if (a.x == b.x) {
        if (a.x < 0 || a.x >= width_ || a.y == b.y) return;
        const int last = b.y > a.y ? b.y - 1 : b.y + 1;
        const int top = std::max(0, std::min(a.y, last));
        const int bottom = std::min(height_ - 1, std::max(a.y, last));
        if (top <= bottom) FillColumn(a.x, top, bottom);
        return;
    }
    RasterizeLine(x1, y1, x2, y2, width_, height_, [this](int x, int y) {
        uint8_t& p = pixels_[static_cast<size_t>(y * width_ + x)];
        version_ += p != kBlack;
        p = kBlack;
    });
}

void GrayCanvas::FillRows(int x, int top, int bottom) {
    uint8_t* p = pixels_.data() + static_cast<size_t>(top) * width_ + x;
    for (int y = top; y <= bottom; ++y, p += width_) {
        version_ += *p != kBlack;
        *p = kBlack;
    }
}

// A display piles bars of much the same height on one another, block after
// block: only the rows not yet known to be black need writing. Nothing but
// Clear turns a pixel white again, so what is known stays true.
void GrayCanvas::FillColumn(int x, int top, int bottom) {
    Run& known = knownBlack_[static_cast<size_t>(x)];
    const bool meets = known.top <= known.bottom && top <= known.bottom + 1 && known.top <= bottom + 1;
    if (!meets) {
        FillRows(x, top, bottom);
        if (bottom - top > known.bottom - known.top) known = {top, bottom};
        return;
    }
    if (top < known.top) FillRows(x, top, known.top - 1);
    if (bottom > known.bottom) FillRows(x, known.bottom + 1, bottom);
    known = {std::min(top, known.top), std::max(bottom, known.bottom)};
}

}  // namespace vorlix
