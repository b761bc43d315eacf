// Notices that must be seen while the receiver keeps running: a box of its
// own beside the window, never over it, never modal, so that no event loop
// runs inside the code that raised it and the window's layout stays as it
// is. Notices that come while it is open are added to it rather than
// stacked up, and it shows only the last few, with how many came before:
// however many come, it grows no further (the panel's log and stderr keep
// them all). One that tells the state of something (the radio's link)
// replaces what it told before, so that a state that keeps changing never
// grows the box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <deque>
#include <utility>

namespace vorlix::ui {

class KeptBeside;

class NoticeBox : public QMessageBox {
    Q_OBJECT

public:
    // The most notices shown at once.
    static constexpr int kShown = 3;

    // `window`: the main window it keeps beside.
    explicit NoticeBox(QWidget& window);

    // Shows `text` as a paragraph of its own below any notice still open.
    // Returns at once; the box does not take the keyboard from the window.
    void Add(const QString& text);
    // Shows `text` as the newest paragraph, in place of the one last put
    // under `key` while the box is open.
    void Put(const QString& key, const QString& text);

    // What the box shows: the notices since it was last closed, one a
    // paragraph, the last few of them after a count of the others.
    QString Notices() const { return text(); }

private:
    void Show();

    std::deque<std::pair<QString, QString>> paragraphs_;  // key (or none), text
    int earlier_ = 0;  // notices since the box opened that are no longer kept
    KeptBeside* beside_ = nullptr;
};

}  // namespace vorlix::ui
