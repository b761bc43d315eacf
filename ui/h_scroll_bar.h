// A horizontal scroll bar whose arrow keys follow the screen: Right and Down
// raise the value, Left and Up lower it, as the arrow buttons do. Some Qt 6
// releases tie Left and Right to the inverted keyboard controls that scroll
// bars use, which would make Right lower the value.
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
    explicit HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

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
        switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Down:
            case Qt::Key_Left:
            case Qt::Key_Up:
                if (!large) break;
                setValue(value() + (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down
                                        ? largeKeyStep_
                                        : -largeKeyStep_));
                return;
            default: break;
        }
        switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Down: triggerAction(SliderSingleStepAdd); break;
            case Qt::Key_Left:
            case Qt::Key_Up: triggerAction(SliderSingleStepSub); break;
            default: QScrollBar::keyPressEvent(event);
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
