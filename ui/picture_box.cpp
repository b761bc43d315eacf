#include "ui/picture_box.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <qdrawutil.h>

#include "receiver/dsp.h"
#include "ui/dial_readout.h"

namespace vorlix::ui {

std::optional<double> FrequencyAtColumn(int x, Sideband sideband) {
    const bool mirrored = sideband == Sideband::kUpper;
    const int bar = mirrored ? x : kDisplayWidth - 1 - x;  // BarX or MirroredBarX turned round
    if (bar < 0 || bar >= kBarCount) return std::nullopt;
    // Index j of the half-swapped spectrum holds frequency (N/2 - j) bins,
    // of the band as captured or of its mirror image.
    const double hz = (kTransformSize / 2 - BarBin(bar)) * kBinHz;
    return mirrored ? -hz : hz;
}

void PictureBox::SetFrequencyPlan(Sideband sideband, std::optional<double> loHz) {
    sideband_ = sideband;
    loHz_ = loHz;
}

bool PictureBox::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const std::optional<double> hz = FrequencyAtColumn(help->pos().x() - kBorder, sideband_);
    if (!hz) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QString text = FrequencyReadout(*hz, loHz_);
    if (toolTipNote_) {
        const QString note = toolTipNote_();
        if (!note.isEmpty()) text += QLatin1Char('\n') + note;
    }
    // Kept only while the pointer stays on this column.
    QToolTip::showText(help->globalPos(), text, this, QRect(help->pos().x(), 0, 1, height()));
    return true;
}

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent), shown_(canvas_.width(), canvas_.height(), QImage::Format_RGB32),
      shownVersion_(canvas_.Version()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    shown_.fill(Qt::white);  // as the canvas begins
}

void PictureBox::Clear() {
    canvas_.Clear();
    update();
}

void PictureBox::DrawLine(double x1, double y1, double x2, double y2) { canvas_.DrawLine(x1, y1, x2, y2); }

QRect PictureBox::DrawingArea() const { return {kBorder, kBorder, canvas_.width(), canvas_.height()}; }

void PictureBox::ShowDrawing() {
    // A steady station soon draws nothing new: no repaint then.
    if (canvas_.Version() != shownVersion_) update(DrawingArea());
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = DrawingArea();
    // A new spectrum repaints the drawing area alone; the frame and the
    // strip beside the bars only when something uncovers them.
    if (!area.contains(event->rect())) {
        qDrawWinPanel(&painter, rect(), palette(), /*sunken=*/true);
        painter.fillRect(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder), Qt::white);
    }
    // Painting a grey image would convert it on every repaint, in pieces
    // handed to Qt's worker threads: two thread wake-ups per row band, 23
    // times a second. The window's own format is copied as it stands.
    if (shownVersion_ != canvas_.Version()) {
        const uint8_t* gray = canvas_.data();
        for (int y = 0; y < canvas_.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(shown_.scanLine(y));
            for (int x = 0; x < canvas_.width(); ++x) row[x] = 0xff000000u | gray[x] * 0x010101u;
            gray += canvas_.width();
        }
        shownVersion_ = canvas_.Version();
    }
    // Without smooth transformation the painter scales by repeating pixels,
    // which keeps the bars sharp where a logical pixel is several.
    painter.drawImage(area, shown_);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    pressed_ = button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton
                   ? button
                   : Qt::NoButton;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton pressed = pressed_;
    pressed_ = Qt::NoButton;
    const QPoint at = event->position().toPoint();
    if (event->button() != pressed || !rect().contains(at)) return;
    if (pressed == Qt::LeftButton) {
        emit Click();
    } else if (const int x = at.x() - kBorder; FrequencyAtColumn(x, sideband_)) {
        emit TuneClick(x);
    }
}

void PictureBox::wheelEvent(QWheelEvent* event) {
    // A wheel turns in notches of 15 degrees; a touchpad in small steps
    // that add up to them.
    wheelEighths_ += event->angleDelta().y();
    constexpr int kNotch = 120;
    const int notches = wheelEighths_ / kNotch;
    wheelEighths_ -= notches * kNotch;
    event->accept();
    if (notches != 0) emit Wheel(notches);
}

}  // namespace vorlix::ui
