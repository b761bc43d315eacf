// The window as a user meets it before any sound: its layout, texts and
// ranges, the keyboard, and the sliders with their tooltips.

#include "window_test.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

#include "receiver/gain.h"
#include "ui/h_scroll_bar.h"

namespace vorlix {
namespace {

// Checks the window's fixed size (equal minimum and maximum sizes mean it cannot be resized), each
// named control's place and visibility, the slider ranges, and the display's blank start.
TEST_F(WindowTest, LayoutTextsAndRanges) {
    EXPECT_EQ(window->windowTitle(), "Vorlix  SSB");
    EXPECT_EQ(window->size(), QSize(461, 320));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    struct Row {
        const char* name;
        QRect geometry;
        // Rows with a null text skip the text check below.
        const char* text;  // nullptr for the sliders and the display
    };
    const Row rows[] = {
        {"HScroll2", {40, 192, 385, 25}, nullptr}, {"Picture1", {24, 16, 417, 145}, nullptr},
        {"HScroll1", {40, 232, 241, 25}, nullptr}, {"cmdOn", {40, 272, 71, 24}, "On"},
        {"cmdOff", {128, 272, 71, 24}, "Off"},     {"Label2_4", {48, 168, 33, 17}, "-20"},
        {"Label2_3", {136, 168, 33, 17}, "-10"},   {"Label2_2", {400, 168, 33, 17}, "20"},
        {"Label2_1", {312, 168, 33, 17}, "10"},    {"Label2_0", {224, 168, 25, 17}, " 0"},
        {"Label1", {304, 240, 97, 17}, "0 dB"},
    };
    // ASSERT_NE ends the test at the first name not found, so later rows go unchecked; a row with
    // text that is not a QLabel is read as a QPushButton.
    for (const Row& r : rows) {
        auto* w = Find<QWidget>(r.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), r.geometry) << r.name;
        EXPECT_TRUE(w->isVisible()) << r.name;
        if (!r.text) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), r.text) << r.name;
        } else {
            EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), r.text) << r.name;
        }
    }

    // The tuning slider HScroll2 spans 0 to 1700 and tracks, so its value follows a drag; the gain
    // slider HScroll1 spans 0 to 60 without tracking, which the drag test below depends on.
    struct SliderRow {
        const char* name;
        int maximum;
        bool tracking;
    };
    for (const SliderRow& r : {SliderRow{"HScroll2", 1700, true}, SliderRow{"HScroll1", 60, false}}) {
        auto* s = Find<QScrollBar>(r.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->orientation(), Qt::Horizontal) << r.name;
        EXPECT_EQ(s->minimum(), 0) << r.name;
        EXPECT_EQ(s->maximum(), r.maximum) << r.name;
        EXPECT_EQ(s->value(), 0) << r.name;
        // Single and page steps of 1 make PageUp, PageDown and a trough click move by one, as the
        // key test expects.
        EXPECT_EQ(s->singleStep(), 1) << r.name;
        EXPECT_EQ(s->pageStep(), 1) << r.name;
        EXPECT_EQ(s->hasTracking(), r.tracking) << r.name;
    }

    // The drawing area inside the frame holds the display's pixels.
    auto* picture = Find<ui::PictureBox>("Picture1");
    // With the largest border allowed, 417 − 4 = 413 by 145 − 4 = 141 must still hold the
    // display's width and height.
    EXPECT_LE(ui::PictureBox::kBorder, 2);
    EXPECT_GE(picture->width() - 2 * ui::PictureBox::kBorder, kDisplayWidth);
    EXPECT_GE(picture->height() - 2 * ui::PictureBox::kBorder, kDisplayHeight);
    EXPECT_TRUE(DisplayBlank());
    // The gain has no value until the gain slider's value first changes.
    EXPECT_FALSE(window->state().gain.has_value());
}

// Five reads from the starting focus: the fifth wraps back to cmdOff, so the Tab chain holds just
// the four controls.
TEST_F(WindowTest, FocusStartsOnOffAndTabMovesThroughTheControls) {
    std::vector<QString> order;
    for (int i = 0; i < 5; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        order.push_back(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(order, (std::vector<QString>{"cmdOff", "cmdOn", "HScroll1", "HScroll2", "cmdOff"}));
}

TEST_F(WindowTest, GainFollowsTheSliderAndTheReadOutShowsItsValue) {
    auto* slider = Find<QScrollBar>("HScroll1");
    auto* readout = Find<QLabel>("Label1");
    struct Row {
        int v;
        double gain;
    };
    // Each gain is 10^(v/20) with its fraction dropped, e.g. 26 gives 19.95, so 19, and 6 gives
    // 1.995, so 1; the rows end on 1 then 0 so the last setValue is a real change.
    const Row rows[] = {{6, 1},    {7, 2},    {10, 3},   {14, 5},    {19, 8}, {20, 10}, {26, 19},
                        {40, 100}, {46, 199}, {59, 891}, {60, 1000}, {1, 1},  {0, 1}};
    for (const Row& r : rows) {
        slider->setValue(r.v);
        EXPECT_EQ(window->state().gain, r.gain) << r.v;
        EXPECT_EQ(readout->text(), QString("+ %1 dB   ").arg(r.v)) << r.v;
    }
    // Back at 0 after a change, the read-out is the formatted "+ 0 dB   ", not the starting "0
    // dB".
    EXPECT_EQ(readout->text(), "+ 0 dB   ");
}

TEST_F(WindowTest, KeysAndTroughClicksMoveTheGainByOne) {
    auto* slider = Find<QScrollBar>("HScroll1");
    auto* readout = Find<QLabel>("Label1");
    slider->setFocus();
    struct Row {
        Qt::Key key;
        int value;
    };
    // Up is more, as on the tuning slider.
    const Row keys[] = {{Qt::Key_Right, 1},    {Qt::Key_Up, 2},   {Qt::Key_PageUp, 3}, {Qt::Key_Left, 2},
                        {Qt::Key_PageDown, 1}, {Qt::Key_Down, 0}, {Qt::Key_End, 60},   {Qt::Key_Home, 0}};
    // Traced from 0: Right 1, Up 2, PageUp 3, Left 2, PageDown 1, Down 0, End 60 (the maximum),
    // Home 0.
    for (const Row& r : keys) {
        QTest::keyClick(slider, r.key);
        EXPECT_EQ(slider->value(), r.value) << r.key;
        EXPECT_EQ(readout->text(), QString("+ %1 dB   ").arg(r.value)) << r.key;
    }
    // A click in the trough right of the thumb: one step.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, 12));
    // From 0 the click adds one page step; the gain at 1 dB is 10^(1/20) = 1.12, kept as 1.
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(readout->text(), "+ 1 dB   ");
    EXPECT_EQ(window->state().gain, 1.0);
}

// The dynamic_cast to a reference throws std::bad_cast for a scroll bar that is not a
// ui::HScrollBar.
QPoint ThumbCentre(QScrollBar* slider) { return dynamic_cast<ui::HScrollBar&>(*slider).ThumbRect().center(); }

void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // Left is the button that changed and buttons are those held; sendEvent delivers at once, so
    // the slider has handled the event when this returns.
    QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(to, &event);
}

// The thumb is dragged 60 then 120 pixels right; without tracking only sliderPosition moves, so
// value, read-out and gain keep their starting state until the release commits the position.
TEST_F(WindowTest, DraggingTheGainThumbChangesNothingUntilReleased) {
    auto* slider = Find<QScrollBar>("HScroll1");
    const QPoint thumb = ThumbCentre(slider);
    const QPoint dragged = thumb + QPoint(120, 0);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        SendMouse(slider, type, at, buttons);
    };
    send(QEvent::MouseButtonPress, thumb, Qt::LeftButton);
    send(QEvent::MouseMove, thumb + QPoint(60, 0), Qt::LeftButton);
    send(QEvent::MouseMove, dragged, Qt::LeftButton);
    ASSERT_GT(slider->sliderPosition(), 10);  // the thumb did move
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(Find<QLabel>("Label1")->text(), "0 dB");
    EXPECT_FALSE(window->state().gain.has_value());

    // NoButton because the left button is no longer held after its release.
    send(QEvent::MouseButtonRelease, dragged, Qt::NoButton);
    const int v = slider->value();
    EXPECT_GT(v, 10);
    EXPECT_EQ(Find<QLabel>("Label1")->text(), QString("+ %1 dB   ").arg(v));
    EXPECT_EQ(window->state().gain, GainFromSlider(v));
}

TEST_F(WindowTest, ReturnAndEnterPressTheFocusedButtonAsSpaceDoes) {
    struct Row {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool running;
    };
    // Rows alternate On and Off, so each key must really press its button for the state to flip.
    const Row rows[] = {
        {"cmdOn", Qt::Key_Return, Qt::NoModifier, true},
        {"cmdOff", Qt::Key_Return, Qt::NoModifier, false},
        {"cmdOn", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"cmdOff", Qt::Key_Enter, Qt::KeypadModifier, false},
        {"cmdOn", Qt::Key_Space, Qt::NoModifier, true},
        {"cmdOff", Qt::Key_Space, Qt::NoModifier, false},
    };
    for (const Row& r : rows) {
        Find<QWidget>(r.button)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), r.key, r.modifiers);
        EXPECT_EQ(card->Capturing(), r.running) << r.button << " " << r.key;
        EXPECT_EQ(window->state().running, r.running) << r.button << " " << r.key;
    }
    // On a slider, Return presses nothing.
    Find<QWidget>("HScroll1")->setFocus(Qt::TabFocusReason);
    // The last row left capture off, and Return on the slider must not turn it on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(card->Capturing());
}

// Tabbing from cmdOff to each slider must change its picture only, not its place or value, and
// tabbing away must restore the unfocused picture exactly.
TEST_F(WindowTest, AFocusedSliderShowsAFrameAndNothingMoves) {
    for (const char* name : {"HScroll1", "HScroll2"}) {
        auto* slider = Find<QScrollBar>(name);
        Find<QWidget>("cmdOff")->setFocus(Qt::TabFocusReason);
        const QRect geometry = slider->geometry();
        const QImage unfocused = slider->grab().toImage();
        for (int tabs = 0; tabs < 5 && QApplication::focusWidget() != slider; ++tabs) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), slider) << name;
        EXPECT_NE(slider->grab().toImage(), unfocused) << name;
        EXPECT_EQ(slider->geometry(), geometry) << name;
        EXPECT_EQ(slider->value(), 0) << name;
        // The frame goes with the focus.
        QTest::keyClick(slider, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), slider) << name;
        EXPECT_EQ(slider->grab().toImage(), unfocused) << name;
    }
}

TEST_F(WindowTest, SliderTooltipsNameCarrierBandAndTrueGain) {
    struct Row {
        const char* slider;
        int value;
        const char* text;
    };
    // Each tuning step is 23.4375 Hz from 0 Hz at 846: 1100 gives 254 × 23.4375 = 5953.1 Hz, and
    // the band heard runs from 2414 Hz below the carrier up to it. The gain tooltip gives 20·log10
    // of the factor, e.g. × 19 is 25.6 dB.
    const Row rows[] = {
        {"HScroll2", 0, "Carrier -19828.1 Hz · hears -22242 to -19828 Hz"},
        {"HScroll2", 846, "Carrier 0.0 Hz · hears -2414 to 0 Hz"},
        {"HScroll2", 847, "Carrier 23.4 Hz · hears -2391 to 23 Hz"},
        {"HScroll2", 1100, "Carrier 5953.1 Hz · hears 3539 to 5953 Hz"},
        {"HScroll2", 1700, "Carrier 20015.6 Hz · hears 17602 to 20016 Hz"},
        {"HScroll1", 0, "Slider 0 dB · true gain 0.0 dB (× 1)"},
        {"HScroll1", 6, "Slider 6 dB · true gain 0.0 dB (× 1)"},
        {"HScroll1", 7, "Slider 7 dB · true gain 6.0 dB (× 2)"},
        {"HScroll1", 26, "Slider 26 dB · true gain 25.6 dB (× 19)"},
        {"HScroll1", 59, "Slider 59 dB · true gain 59.0 dB (× 891)"},
        {"HScroll1", 60, "Slider 60 dB · true gain 60.0 dB (× 1000)"},
    };
    // Before anything moved, the tooltips read out the starting positions.
    EXPECT_EQ(Find<QScrollBar>("HScroll2")->toolTip(), QString::fromUtf8(rows[0].text));
    // rows[5] is the gain slider at 0.
    EXPECT_EQ(Find<QScrollBar>("HScroll1")->toolTip(), QString::fromUtf8(rows[5].text));
    for (const Row& r : rows) {
        auto* slider = Find<QScrollBar>(r.slider);
        // Moving to a different value first makes the second call a real change, so the tooltip is
        // rebuilt even for the value already shown.
        slider->setValue(r.value == 0 ? 1 : 0);
        slider->setValue(r.value);
        EXPECT_EQ(slider->toolTip(), QString::fromUtf8(r.text)) << r.slider << " " << r.value;
    }

    // Moved from the keyboard, the slider shows its read-out once the keys
    // pause, for where the run of presses took it.
    for (const char* name : {"HScroll2", "HScroll1"}) {
        auto* slider = Find<QScrollBar>(name);
        slider->setValue(0);
        slider->setFocus(Qt::TabFocusReason);
        // Twenty Right presses from 0 put either slider at 20; the poll waits up to 3 s, in 10 ms
        // steps, for the tooltip shown after the keys pause.
        for (int i = 0; i < 20; ++i) QTest::keyClick(slider, Qt::Key_Right);
        for (int waited = 0; waited < 3000 && !QToolTip::isVisible(); waited += 10) QTest::qWait(10);
        EXPECT_TRUE(QToolTip::isVisible()) << name;
        EXPECT_EQ(QToolTip::text(),
                  std::string(name) == "HScroll2" ? ui::TuningToolTip(20) : ui::GainToolTip(20))
            << name;
        QToolTip::hideText();
    }

    // While a thumb is dragged its tooltip follows, the gain's too although
    // its value changes only when the thumb is let go.
    for (const char* name : {"HScroll2", "HScroll1"}) {
        auto* slider = Find<QScrollBar>(name);
        slider->setValue(0);
        const QPoint thumb = ThumbCentre(slider);
        SendMouse(slider, QEvent::MouseButtonPress, thumb, Qt::LeftButton);
        SendMouse(slider, QEvent::MouseMove, thumb + QPoint(40, 0), Qt::LeftButton);
        SendMouse(slider, QEvent::MouseMove, thumb + QPoint(80, 0), Qt::LeftButton);
        // Without a release the gain slider's value stays 0, so its tooltip must come from the
        // dragged position.
        const int position = slider->sliderPosition();
        ASSERT_GT(position, 0) << name;
        EXPECT_EQ(slider->toolTip(),
                  std::string(name) == "HScroll2" ? ui::TuningToolTip(position) : ui::GainToolTip(position))
            << name;
        // Releasing ends the drag before the next slider is tried.
        SendMouse(slider, QEvent::MouseButtonRelease, thumb + QPoint(80, 0), Qt::NoButton);
    }
}

}  // namespace
}  // namespace vorlix
