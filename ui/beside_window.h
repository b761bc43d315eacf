// Where a window of the program's own (the panel, the notices) goes: beside
// the main window, never over it, so that nothing it shows hides a control
// being used.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vorlix::ui {

// The frame of a window `frame` large, beside `main` (a frame too): to its
// right, or else to its left, below or above it, the first where it fits on
// `screen`, lined up with the main window's top or left edge as far as the
// screen lets it. Where none fits it goes on the side with the most of it
// on the screen, still clear of the main window.
QRect BesideWindow(QSize frame, const QRect& main, const QRect& screen);

// Moves `window`, a top-level window, beside `main` on the main window's
// screen. Before `window` is first shown its frame is taken to be as thick
// as the main window's. The window manager may still place it elsewhere.
void PlaceBeside(QWidget& window, const QWidget& main);

// Keeps `window` beside `main` as the main window moves or changes size (as
// when the window manager first places it), until the user moves `window`
// elsewhere; Place puts it back.
class KeptBeside : public QObject {
public:
    // Made a child of `window`; `main` must outlive it.
    KeptBeside(QWidget& window, QWidget& main);

    void Place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QWidget& main_;
    bool kept_ = true;
    QPoint placedAt_;
};

}  // namespace vorlix::ui
