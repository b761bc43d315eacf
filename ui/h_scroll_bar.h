// A horizontal scroll bar whose arrow keys follow the screen: Right and Down
// raise the value, Left and Up lower it, as the arrow buttons do. Some Qt 6
// releases tie Left and Right to the inverted keyboard controls that scroll
// bars use, which would make Right lower the value.
#pragma once

#include <QKeyEvent>
#include <QScrollBar>

namespace vorlix {

class HScrollBar : public QScrollBar {
public:
    explicit HScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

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
};

}  // namespace vorlix
