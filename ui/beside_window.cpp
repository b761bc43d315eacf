/*
 * Places a window of the program's own next to the main window. BesideWindow is pure geometry: it
 * tries four frames around the main frame in a fixed order and otherwise takes the one with most
 * area on the screen. PlaceBeside feeds it sizes from live widgets, estimating the frame of a
 * window not yet shown. KeptBeside watches both windows' events, places the window again when the
 * main window moves or resizes, and stops once the window is found somewhere other than where it
 * was last put.
 */
#include "ui/beside_window.h"

#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>

namespace vorlix::ui {
namespace {

// Room between the two frames, so that they read as two windows.
constexpr int kGap = 8;

// `start` moved so that [start, start + length) lies in [low, high) where it can.
int Within(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }

// The pixels of `r` on the screen, 0 when none are, so that the fallback can rank the candidates.
int AreaOn(const QRect& r, const QRect& screen) {
    const QRect on = r.intersected(screen);
    return on.isEmpty() ? 0 : on.width() * on.height();
}

}  // namespace

QRect BesideWindow(QSize frame, const QRect& main, const QRect& screen) {
    const int w = frame.width();
    const int h = frame.height();
    // The +1 is needed because QRect's right and bottom are inclusive. For example, with screen
    // top 0, bottom 1079, main top 900 and h 300: min(900, 1080 - 300 = 780) = 780, then max(0,
    // 780) = 780, so the frame is raised until it fits.
    const int y = Within(main.top(), h, screen.top(), screen.bottom() + 1);
    const int x = Within(main.left(), w, screen.left(), screen.right() + 1);
    // The order sets the preference. Each candidate is kGap clear of the main frame on its own
    // axis, so even the fallback never overlaps the main window.
    const std::array<QRect, 4> sides = {
        QRect(main.right() + 1 + kGap, y, w, h),   // right
        QRect(main.left() - kGap - w, y, w, h),    // left
        QRect(x, main.bottom() + 1 + kGap, w, h),  // below
        QRect(x, main.top() - kGap - h, w, h),     // above
    };
    for (const QRect& side : sides) {
        if (screen.contains(side)) return side;
    }
    // max_element keeps the first of equal areas, so ties go to the earlier side in the order
    // above.
    return *std::max_element(sides.begin(), sides.end(), [&](const QRect& a, const QRect& b) {
        return AreaOn(a, screen) < AreaOn(b, screen);
    });
}

void PlaceBeside(QWidget& window, const QWidget& main) {
    QSize frame = window.frameGeometry().size();
    // Until the window is created and shown its frame is not known, so the main window's frame
    // thickness is added to the larger of its size and size hint.
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.isVisible()) {
        const QRect outer = main.frameGeometry();
        const QRect inner = main.geometry();
        const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(),
                               outer.right() - inner.right(), outer.bottom() - inner.bottom());
        frame = window.size().expandedTo(window.sizeHint()).grownBy(margins);
    }
    const QScreen* screen = main.screen();
    // With no screen the main frame serves as the area. All four sides then lie outside it, every
    // AreaOn is 0, and the right side is taken.
    const QRect available = screen != nullptr ? screen->availableGeometry() : main.frameGeometry();
    window.move(BesideWindow(frame, main.frameGeometry(), available).topLeft());
}

KeptBeside::KeptBeside(QWidget& window, QWidget& main) : QObject(&window), window_(window), main_(main) {
    main_.installEventFilter(this);
    window_.installEventFilter(this);
}

void KeptBeside::Place() {
    PlaceBeside(window_, main_);
    // Recorded after the move so that eventFilter can tell this code's moves from any other.
    placedAt_ = window_.pos();
    kept_ = true;
}

bool KeptBeside::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == &main_ && (type == QEvent::Move || type == QEvent::Resize)) {
        // Placed again only while kept and shown.
        if (kept_ && window_.isVisible()) Place();
    } else if (watched == &window_ && type == QEvent::Move && window_.isVisible()) {
        // Anywhere but where it was put, the user (or the window manager)
        // wants it there.
        if (window_.pos() != placedAt_) kept_ = false;
    }
    // Returns false, so both windows still receive every event.
    return false;
}

}  // namespace vorlix::ui
