// Notices that must be seen while the receiver keeps running: a box of its
// own beside the window, never modal, so that no event loop runs inside
// the code that raised it and the window's layout stays as it is. Notices
// that come while it is open are added to it rather than stacked up.
#pragma once

#include <QMessageBox>
#include <QString>

namespace vorlix {

class NoticeBox : public QMessageBox {
    Q_OBJECT

public:
    explicit NoticeBox(QWidget* window);

    // Shows `text` as a paragraph of its own below any notice still open.
    // Returns at once; the box does not take the keyboard from the window.
    void Add(const QString& text);

    // The notices shown since the box was last closed, one a paragraph.
    QString Notices() const { return text(); }
};

}  // namespace vorlix
