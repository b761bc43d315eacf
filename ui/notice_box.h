// Notices that must be seen while the receiver keeps running: a box of its
// own beside the window, never modal, so that no event loop runs inside
// the code that raised it and the window's layout stays as it is. Notices
// that come while it is open are added to it rather than stacked up; one
// that tells the state of something (the radio's link) replaces what it
// told before, so that a state that keeps changing never grows the box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <utility>
#include <vector>

namespace vorlix::ui {

class NoticeBox : public QMessageBox {
    Q_OBJECT

public:
    explicit NoticeBox(QWidget* window);

    // Shows `text` as a paragraph of its own below any notice still open.
    // Returns at once; the box does not take the keyboard from the window.
    void Add(const QString& text);
    // Shows `text` in place of the paragraph last put under `key` while
    // the box is open, or as a new one below the others.
    void Put(const QString& key, const QString& text);

    // The notices shown since the box was last closed, one a paragraph.
    QString Notices() const { return text(); }

private:
    void Show();

    std::vector<std::pair<QString, QString>> paragraphs_;  // key (or none), text
};

}  // namespace vorlix::ui
