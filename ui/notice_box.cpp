#include "ui/notice_box.h"

#include "audio/window_services.h"

namespace vorlix {

NoticeBox::NoticeBox(QWidget* window)
    : QMessageBox(QMessageBox::Information, QString::fromUtf8(kProgramName), QString(),
                  QMessageBox::Ok, window) {
    setObjectName(QStringLiteral("NoticeBox"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    // A notice must not take the keys from a slider being moved.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    // Closing forgets what it said; the next notice starts a new list.
    connect(this, &QMessageBox::finished, this, [this] { setText(QString()); });
}

void NoticeBox::Add(const QString& text) {
    setText(isVisible() && !this->text().isEmpty() ? this->text() + QStringLiteral("\n\n") + text
                                                   : text);
    show();
    raise();
}

}  // namespace vorlix
