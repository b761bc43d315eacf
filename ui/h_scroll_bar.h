// A horizontal scroll bar whose arrow keys follow the screen: Right and Down
// raise the value, Left and Up lower it, as the arrow buttons do. Some Qt 6
// releases tie Left and Right to the inverted keyboard controls that scroll
// bars use, which would make Right lower the value.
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

namespace vorlix {

class HScrollBar : public QScrollBar {
public:
    explicit HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

    // Where the thumb stands now, in the bar's coordinates.
    QRect ThumbRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                       QStyle::SC_ScrollBarSlider, this);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            triggerAction(SliderSingleStepAdd);
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            triggerAction(SliderSingleStepSub);
            break;
        default:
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
};

}  // namespace vorlix
