// The spectrum display control: a sunken frame around a white drawing area
// that keeps what was drawn, so a covered and uncovered display shows it
// again. Coordinates are logical pixels; with a device pixel ratio above 1
// each one becomes a block of device pixels, never a blurred one.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

#include "receiver/sideband.h"
#include "receiver/spectrum_display.h"

namespace vorlix::ui {

// The input frequency, in Hz, that the display shows at column x of its
// drawing area; none beside the bars. For the upper sideband the display
// shows the mirrored band the other way round.
std::optional<double> FrequencyAtColumn(int x, Sideband sideband = Sideband::kLower);

class PictureBox : public QWidget, public DrawingSurface {
    Q_OBJECT

public:
    // The frame is two pixels wide on each side.
    static constexpr int kBorder = 2;

    explicit PictureBox(QWidget* parent = nullptr);

    void Clear() override;
    // Draws into the kept picture only; call ShowDrawing() once the drawing is done.
    void DrawLine(double x1, double y1, double x2, double y2) override;
    // Repaints the drawing area when what was drawn since changed a pixel.
    void ShowDrawing();

    const GrayCanvas& canvas() const { return canvas_; }

    // What the tooltip reads out: the band's offsets, or the dial's radio
    // frequencies once the front end's frequency is known.
    void SetFrequencyPlan(Sideband sideband, std::optional<double> loHz);
    // A line the tooltip adds below the frequency, such as what is known of
    // the input's I/Q balance; asked each time it opens, empty for none.
    void SetToolTipNote(std::function<QString()> note) { toolTipNote_ = std::move(note); }

signals:
    // A left-button press and release over the control.
    void Click();
    // A right- or middle-button press and release over the drawing area,
    // at column x of it.
    void TuneClick(int x);
    // The wheel turned over the control, by whole notches: positive away
    // from the user.
    void Wheel(int notches);

protected:
    // The tooltip names the frequency of the bar under the pointer.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Where the canvas is shown, in the control's logical pixels.
    QRect DrawingArea() const;

    GrayCanvas canvas_;
    // The canvas in the window's own pixel format, made again only after
    // the canvas changed, and the canvas's version it shows.
    QImage shown_;
    uint64_t shownVersion_;
    Qt::MouseButton pressed_ = Qt::NoButton;
    Sideband sideband_ = Sideband::kLower;
    std::optional<double> loHz_;
    int wheelEighths_ = 0;  // of a degree, turned but not yet a whole notch
    std::function<QString()> toolTipNote_;
};

}  // namespace vorlix::ui
