// A horizontal scroll bar used as a slider of frequency or gain, where up
// is more: Right, Up and PageUp raise the value, as the wheel turned up
// (away from the user) does; Left, Down and PageDown lower it, as the
// wheel turned down does. A scroll bar's controls are inverted in Qt
// (PageDown and the wheel turned down move a page down, raising the
// value), and some Qt 6 releases tie Left and Right to that too.
//
// With Ctrl held the arrow keys move by a larger step, where one is set.
//
// Styles such as Fusion draw no sign of keyboard focus on a scroll bar, so
// this one draws the style's own focus frame over its edge when the style
// would show focus on a button: it moves and resizes nothing.
#pragma once

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>

namespace vorlix::ui {

class HScrollBar : public QScrollBar {
public:
    explicit HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) { setInvertedControls(false); }

    // How far Ctrl with an arrow key moves the value; 0: as far as without.
    void SetLargeKeyStep(int step) { largeKeyStep_ = step; }

    // Where the thumb stands now, in the bar's coordinates.
    QRect ThumbRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool large = largeKeyStep_ > 0 && (event->modifiers() & Qt::ControlModifier);
        const bool arrow = event->key() == Qt::Key_Right || event->key() == Qt::Key_Up ||
                           event->key() == Qt::Key_Left || event->key() == Qt::Key_Down;
        const bool raise = event->key() == Qt::Key_Right || event->key() == Qt::Key_Up;
        if (arrow && large) {
            setValue(value() + (raise ? largeKeyStep_ : -largeKeyStep_));
        } else if (arrow) {
            triggerAction(raise ? SliderSingleStepAdd : SliderSingleStepSub);
        } else if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
            triggerAction(event->key() == Qt::Key_PageUp ? SliderPageStepAdd : SliderPageStepSub);
        } else {
            QScrollBar::keyPressEvent(event);
        }
    }

    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }

private:
    int largeKeyStep_ = 0;
};

}  // namespace vorlix::ui
