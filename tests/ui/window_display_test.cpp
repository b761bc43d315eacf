// The spectrum display: clearing it, what reaches the screen, and its
// tooltip.

#include "window_test.h"

#include <QScreen>
#include <QToolTip>

namespace vorlix {
namespace {

TEST_F(WindowTest, DisplayClickClearsInEveryState) {
    card->SetCaptureSignal(ToneBelowZero(102));
    Click("Picture1");  // idle, never drawn
    EXPECT_TRUE(DisplayBlank());

    Click("cmdOn");
    Block();
    EXPECT_TRUE(TicksShown());
    // The tone at index 2150 is bar 215, at x = 194.
    EXPECT_EQ(Display().at(194, 60), GrayCanvas::kBlack);
    Click("Picture1");  // running
    EXPECT_TRUE(DisplayBlank());
    Block();
    EXPECT_TRUE(TicksShown());
    EXPECT_EQ(Display().at(194, 60), GrayCanvas::kBlack);

    Click("cmdOff");
    Click("Picture1");  // stopped: stays white
    Block();
    EXPECT_TRUE(DisplayBlank());
    // Only the left button clicks.
    Click("cmdOn");
    Block();
    QTest::mouseClick(Find<QWidget>("Picture1"), Qt::RightButton, {}, QPoint(30, 10));
    EXPECT_FALSE(DisplayBlank());
}

TEST_F(WindowTest, DisplayIsSharpAndKeptOnScreen) {
    card->SetCaptureSignal(ToneBelowZero(100));
    Click("cmdOn");
    Block();
    Block();
    auto* picture = Find<ui::PictureBox>("Picture1");
    const QImage shot = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.devicePixelRatio();
    ASSERT_EQ(shot.width(), std::lround(417 * ratio));
    // Every device pixel of the drawing area is the black or white of the
    // logical pixel it belongs to: no grey from smoothing, no offset.
    const int border = static_cast<int>(std::lround(ui::PictureBox::kBorder * ratio));
    const Comparison shown = CompareWithDisplay(shot, QPoint(border, border), ratio);
    EXPECT_EQ(shown.differing, 0);
    EXPECT_GT(shown.black, 0);
}

// What was last flushed to the screen, not a repaint on demand as grab()
// makes: a new spectrum reaches it, and so does a cleared display.
TEST_F(WindowTest, EachNewSpectrumReachesTheScreen) {
    if (window->devicePixelRatio() != 1) {
        GTEST_SKIP() << "Qt's offscreen platform grabs a scaled window without its latest repaints";
    }
    auto* picture = Find<ui::PictureBox>("Picture1");
    const QPoint area = picture->mapTo(window.get(), QPoint(ui::PictureBox::kBorder, ui::PictureBox::kBorder));
    const auto expectOnScreen = [&](const char* when, bool blank) {
        QCoreApplication::processEvents();  // the repaint asked for
        const QImage screen =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const Comparison shown = CompareWithDisplay(screen, area, 1);
        EXPECT_EQ(shown.differing, 0) << when;
        EXPECT_EQ(shown.black == 0, blank) << when;
    };
    card->SetCaptureSignal(ToneBelowZero(100));
    Click("cmdOn");
    Block();
    expectOnScreen("the first block", false);
    Click("Picture1");
    expectOnScreen("cleared", true);
    Block();
    expectOnScreen("drawn again", false);
}

TEST_F(WindowTest, DisplayTooltipNamesTheFrequencyUnderThePointer) {
    auto* picture = Find<ui::PictureBox>("Picture1");
    const auto tipAt = [&](int x) {
        QHelpEvent help(QEvent::ToolTip, QPoint(x, 60), picture->mapToGlobal(QPoint(x, 60)));
        QApplication::sendEvent(picture, &help);
        // A tooltip event left unaccepted shows nothing.
        return help.isAccepted() ? QToolTip::text() : QString();
    };
    const int b = ui::PictureBox::kBorder;
    struct Row {
        int x;  // in the control, frame included
        const char* text;
    };
    const Row rows[] = {
        {b + 0, "-23930 Hz"},  {b + 206, "211 Hz"},  // the tick under " 0"
        {b + 297, "10875 Hz"}, {b + 409, "24000 Hz"},
        {b - 1, ""},           {b + 410, ""},  // frame and the strip beside the bars
    };
    for (const Row& r : rows) EXPECT_EQ(tipAt(r.x), r.text) << r.x;

    // A tone 102 bins (1195.3 Hz) below zero: its bar and the tooltip over it agree.
    card->SetCaptureSignal(ToneBelowZero(102));
    Click("cmdOn");
    Block();
    int column = -1;
    for (int x = 0; x < kDisplayWidth; ++x) {
        if (Display().at(x, 60) == GrayCanvas::kBlack) column = x;
    }
    ASSERT_GE(column, 0);
    // Once the input has been heard, a second line tells how well its I
    // and Q are balanced: this tone, perfectly.
    const QStringList lines = tipAt(b + column).split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "-1195 Hz");
    EXPECT_TRUE(lines[1].startsWith("I/Q error 0.00 dB, 0.0\u00b0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith("images over 60 dB down")) << lines[1].toStdString();
    QToolTip::hideText();
}

}  // namespace
}  // namespace vorlix
