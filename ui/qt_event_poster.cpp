/*
 * Queues each posted function to run later on the context's thread.
 */
#include "ui/qt_event_poster.h"

#include <QMetaObject>

namespace vorlix::ui {

void QtEventPoster::Post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

}  // namespace vorlix::ui
