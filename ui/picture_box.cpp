#include "ui/picture_box.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <qdrawutil.h>

#include "receiver/dsp.h"

namespace vorlix {

std::optional<double> FrequencyAtColumn(int x) {
    const int bar = kDisplayWidth - 1 - x;  // BarX turned round
    if (bar < 0 || bar >= kBarCount) return std::nullopt;
    // Index j of the half-swapped spectrum holds frequency (N/2 - j) bins.
    return (kTransformSize / 2 - BarBin(bar)) * kBinHz;
}

bool PictureBox::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const std::optional<double> hz = FrequencyAtColumn(help->pos().x() - kBorder);
    if (!hz) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Kept only while the pointer stays on this column.
    QToolTip::showText(help->globalPos(), QStringLiteral("%1 Hz").arg(*hz, 0, 'f', 0), this,
                       QRect(help->pos().x(), 0, 1, height()));
    return true;
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::Clear() {
    canvas_.Clear();
    update();
}

void PictureBox::DrawLine(double x1, double y1, double x2, double y2) {
    canvas_.DrawLine(x1, y1, x2, y2);
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), palette(), /*sunken=*/true);
    const QRect inside = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    painter.fillRect(inside, Qt::white);
    // A view of the canvas, not a copy. Without smooth transformation the
    // painter scales it by repeating pixels, which keeps the bars sharp.
    const QImage image(canvas_.data(), canvas_.width(), canvas_.height(), canvas_.width(),
                       QImage::Format_Grayscale8);
    painter.drawImage(QRect(inside.topLeft(), QSize(canvas_.width(), canvas_.height())), image);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit Click();
}

}  // namespace vorlix
