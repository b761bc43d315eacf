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

void DrawSpectrum(std::span<const float, kTransformSize> re1, DrawingSurface& surface) {
    for (int i = 0; i < kTickCount; ++i) {
        surface.DrawLine(TickX(i), kTickTop, TickX(i), kTickBottom);
    }
    for (int i = 0; i < kBarCount; ++i) {
        const double x = BarX(i);
        surface.DrawLine(x, kBarBaseline, x, kBarBaseline - BarHeight(re1[BarBin(i)]));
    }
}

GrayCanvas::GrayCanvas(int width, int height)
    : width_(width), height_(height),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), kWhite) {}

void GrayCanvas::Clear() { std::fill(pixels_.begin(), pixels_.end(), kWhite); }

void GrayCanvas::DrawLine(double x1, double y1, double x2, double y2) {
    RasterizeLine(x1, y1, x2, y2, width_, height_, [this](int x, int y) {
        pixels_[static_cast<size_t>(y * width_ + x)] = kBlack;
    });
}

}  // namespace vorlix
