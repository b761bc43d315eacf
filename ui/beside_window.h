// Where a window of the program's own (the panel, the notices) goes: beside
// the main window, never over it, so that nothing it shows hides a control
// being used.
#pragma once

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

}  // namespace vorlix::ui
