#include "ui/frm_vorlix.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "receiver/gain.h"
#include "receiver/sideband.h"
#include "receiver/spectrum_display.h"
#include "support/signals.h"
#include "ui/h_scroll_bar.h"
#include "ui/notice_box.h"
#include "ui/picture_box.h"
#include "ui/radio_link.h"
#include "rigctl_daemon.h"
#include "support/kept_blocks.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

// A complex tone on bin b below 0 Hz (b bins of 11.71875 Hz): in the
// half-swapped spectrum it sits at index 2048 + b.
audio::SimSoundCard::Signal ToneBelowZero(int bins) {
    const double hz = -bins * test::kRate / kTransformSize;
    return [hz](int64_t frame) { return test::ComplexToneFrame(hz, 8000, frame); };
}

// The window counts how often a block reads the tuning slider.
class CountingWindow : public ui::frmVorlix {
public:
    using ui::frmVorlix::frmVorlix;
    int16_t TuningPosition() override {
        ++tuningReads;
        return ui::frmVorlix::TuningPosition();
    }
    int tuningReads = 0;
};

class WindowTest : public testing::Test {
protected:
    // Builds the window and runs its Load; the card fails `failures`.
    bool Load(std::vector<std::string> failures = {}) {
        ui::WindowPlatform platform{
            .createSoundRoot =
                [this, failures](audio::EventPoster& poster) {
                    card = std::make_unique<audio::SimSoundCard>(poster, log);
                    for (const auto& f : failures) card->Fail(f);
                    return card->CreateRoot();
                },
            .endProgram = [this] { ++programEnds; },
            .captureTap = tap,
            .swapIq = swapIq,
            .usb = usb,
            .loHz = loHz,
            .frontEnd = frontEnd,
        };
        window = std::make_unique<CountingWindow>(std::move(platform));
        return window->Form_Load();
    }
    void Show() {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void SetUp() override {
        if (!IsFailureTest()) {
            ASSERT_TRUE(Load());
            Show();
        }
    }
    virtual bool IsFailureTest() const { return false; }

    template <class T>
    T* Find(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Lets the card run for one block and the window handle what it posted.
    void Block() {
        card->Advance(kBlockFrames);
        QCoreApplication::processEvents();
    }
    int Cycles() const { return static_cast<int>(log->Count("CaptureBuffer.ReadBuffer(")); }
    const GrayCanvas& Display() { return Find<ui::PictureBox>("Picture1")->canvas(); }
    // Device pixels of `shot` from `origin` on, `ratio` to a logical pixel,
    // that differ from the display's canvas; and how many are black.
    struct Comparison {
        int differing = 0;
        int black = 0;
    };
    Comparison CompareWithDisplay(const QImage& shot, QPoint origin, double ratio) {
        const GrayCanvas& c = Display();
        Comparison r;
        for (int y = 0; y < std::lround(kDisplayHeight * ratio); ++y) {
            for (int x = 0; x < std::lround(kDisplayWidth * ratio); ++x) {
                const int gray = qGray(shot.pixel(origin.x() + x, origin.y() + y));
                r.differing += gray != c.at(static_cast<int>(x / ratio), static_cast<int>(y / ratio));
                r.black += gray == 0;
            }
        }
        return r;
    }
    bool DisplayBlank() {
        const GrayCanvas& c = Display();
        return std::all_of(c.data(), c.data() + c.width() * c.height(),
                           [](uint8_t p) { return p == GrayCanvas::kWhite; });
    }
    bool TicksShown() {
        const GrayCanvas& c = Display();
        for (int i = 0; i < kTickCount; ++i) {
            for (int y = kTickTop; y < kTickBottom; ++y) {
                if (c.at(TickX(i), y) != GrayCanvas::kBlack) return false;
            }
        }
        return true;
    }
    void Click(const char* name) {
        QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton, {}, QPoint(30, 10));
    }

    bool swapIq = false;
    bool usb = false;
    std::optional<double> loHz;
    audio::CaptureTap* tap = nullptr;
    FrontEndOptions frontEnd;
    std::shared_ptr<audio::OperationLog> log = std::make_shared<audio::OperationLog>();
    std::unique_ptr<audio::SimSoundCard> card;  // made by the window's Load
    int programEnds = 0;
    std::unique_ptr<CountingWindow> window;  // goes before the card
};

TEST_F(WindowTest, LayoutTextsAndRanges) {
    EXPECT_EQ(window->windowTitle(), "Vorlix  SSB");
    EXPECT_EQ(window->size(), QSize(461, 320));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    struct Row {
        const char* name;
        QRect geometry;
        const char* text;  // nullptr for the sliders and the display
    };
    const Row rows[] = {
        {"HScroll2", {40, 192, 385, 25}, nullptr},
        {"Picture1", {24, 16, 417, 145}, nullptr},
        {"HScroll1", {40, 232, 241, 25}, nullptr},
        {"cmdOn", {40, 272, 71, 24}, "On"},
        {"cmdOff", {128, 272, 71, 24}, "Off"},
        {"Label2_4", {48, 168, 33, 17}, "-20"},
        {"Label2_3", {136, 168, 33, 17}, "-10"},
        {"Label2_2", {400, 168, 33, 17}, "20"},
        {"Label2_1", {312, 168, 33, 17}, "10"},
        {"Label2_0", {224, 168, 25, 17}, " 0"},
        {"Label1", {304, 240, 97, 17}, "0 dB"},
    };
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
        EXPECT_EQ(s->singleStep(), 1) << r.name;
        EXPECT_EQ(s->pageStep(), 1) << r.name;
        EXPECT_EQ(s->hasTracking(), r.tracking) << r.name;
    }

    // The drawing area inside the frame holds the display's pixels.
    auto* picture = Find<ui::PictureBox>("Picture1");
    EXPECT_LE(ui::PictureBox::kBorder, 2);
    EXPECT_GE(picture->width() - 2 * ui::PictureBox::kBorder, kDisplayWidth);
    EXPECT_GE(picture->height() - 2 * ui::PictureBox::kBorder, kDisplayHeight);
    EXPECT_TRUE(DisplayBlank());
    EXPECT_FALSE(window->state().gain.has_value());
}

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
    const Row rows[] = {{6, 1},     {7, 2},     {10, 3},    {14, 5},    {19, 8},
                        {20, 10},   {26, 19},   {40, 100},  {46, 199},  {59, 891},
                        {60, 1000}, {1, 1},     {0, 1}};
    for (const Row& r : rows) {
        slider->setValue(r.v);
        EXPECT_EQ(window->state().gain, r.gain) << r.v;
        EXPECT_EQ(readout->text(), QString("+ %1 dB   ").arg(r.v)) << r.v;
    }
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
    const Row keys[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 2},     {Qt::Key_PageDown, 3},
                        {Qt::Key_Left, 2},  {Qt::Key_PageUp, 1},   {Qt::Key_Up, 0},
                        {Qt::Key_End, 60},  {Qt::Key_Home, 0}};
    for (const Row& r : keys) {
        QTest::keyClick(slider, r.key);
        EXPECT_EQ(slider->value(), r.value) << r.key;
        EXPECT_EQ(readout->text(), QString("+ %1 dB   ").arg(r.value)) << r.key;
    }
    // A click in the trough right of the thumb: one step.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, 12));
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(readout->text(), "+ 1 dB   ");
    EXPECT_EQ(window->state().gain, 1.0);
}

QPoint ThumbCentre(QScrollBar* slider) {
    return dynamic_cast<ui::HScrollBar&>(*slider).ThumbRect().center();
}

void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(to, &event);
}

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

    send(QEvent::MouseButtonRelease, dragged, Qt::NoButton);
    const int v = slider->value();
    EXPECT_GT(v, 10);
    EXPECT_EQ(Find<QLabel>("Label1")->text(), QString("+ %1 dB   ").arg(v));
    EXPECT_EQ(window->state().gain, GainFromSlider(v));
}

TEST_F(WindowTest, OnAndOffDriveTheStreaming) {
    EXPECT_FALSE(card->Capturing());
    Block();
    EXPECT_EQ(Cycles(), 0);  // nothing runs before On

    Click("cmdOn");
    EXPECT_TRUE(card->Capturing());
    EXPECT_TRUE(window->state().running);
    Block();
    Block();
    EXPECT_EQ(Cycles(), 2);
    EXPECT_FALSE(card->Playing());
    Block();
    EXPECT_EQ(Cycles(), 3);
    EXPECT_TRUE(card->Playing());  // after the third block
    EXPECT_EQ(window->state().gain, 1.0);

    Click("cmdOff");
    EXPECT_FALSE(card->Capturing());
    EXPECT_FALSE(card->Playing());
    EXPECT_FALSE(window->state().running);
    Block();
    EXPECT_EQ(Cycles(), 3);
}

TEST_F(WindowTest, NoticesAreSeenWhileTheStreamingGoesOn) {
    Click("cmdOn");
    Block();
    window->ShowNotice("first notice");
    // Shown at once, in a box of its own that holds up nothing: no event
    // loop ran inside the call, and blocks keep coming with it open.
    auto* box = window->findChild<QMessageBox*>("NoticeBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Cycles(), 1);
    Block();
    Block();
    EXPECT_EQ(Cycles(), 3);
    EXPECT_TRUE(card->Playing());
    EXPECT_EQ(Find<QWidget>("Picture1")->geometry(), QRect(24, 16, 417, 145));

    // A second notice joins the first in the same box; once closed, the
    // box starts afresh.
    window->ShowNotice("second notice");
    EXPECT_EQ(window->findChildren<QMessageBox*>("NoticeBox").size(), 1);
    EXPECT_EQ(box->text(), "first notice\n\nsecond notice");
    box->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(box->isVisible());
    window->ShowNotice("third notice");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "third notice");
}

TEST_F(WindowTest, EachBlockReadsTheTuningSliderOnce) {
    // A tone 100 bins below 0 Hz sits at index 2148 of the swapped spectrum;
    // the slice starts at 340 + 2 (1700 - v), so the tone lands on slice
    // bin 2148 - start, which is where the block's tuning shows.
    card->SetCaptureSignal(ToneBelowZero(100));
    auto* tuning = Find<QScrollBar>("HScroll2");
    const auto sliceBin = [&] {
        const auto& st = window->state();
        int best = 0;
        for (int k = 1; k < kSliceBins; ++k) {
            if (std::hypot(st.re2[k], st.im2[k]) > std::hypot(st.re2[best], st.im2[best])) best = k;
        }
        return best;
    };
    tuning->setValue(846);  // carrier at 0 Hz
    Click("cmdOn");
    Block();
    Block();
    EXPECT_EQ(sliceBin(), 100);
    tuning->setValue(800);  // no effect until the next block
    EXPECT_EQ(sliceBin(), 100);
    Block();
    EXPECT_EQ(sliceBin(), 8);
    EXPECT_EQ(window->tuningReads, 3);
    EXPECT_EQ(Cycles(), 3);
}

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

TEST_F(WindowTest, ClosingWhileRunningStopsOutputBeforeCapture) {
    Click("cmdOn");
    for (int i = 0; i < 4; ++i) Block();
    ASSERT_TRUE(card->Playing());
    log->Clear();
    card->Advance(kBlockFrames);  // a notification waits in the queue
    EXPECT_TRUE(window->close());

    // Position of the first entry that begins with `prefix`.
    const auto& e = log->Entries();
    const auto at = [&](const std::string& prefix) {
        return std::find_if(e.begin(), e.end(),
                            [&](const std::string& x) { return x.starts_with(prefix); }) -
               e.begin();
    };
    const auto end = static_cast<long>(e.size());
    ASSERT_LT(at("OutputBuffer.Stop()"), end);
    ASSERT_LT(at("CaptureBuffer.ReadBuffer("), end);
    EXPECT_LT(at("OutputBuffer.Stop()"), at("CaptureBuffer.Stop()"));
    // The queued notification still ran a cycle before the events went.
    EXPECT_LT(at("CaptureBuffer.Stop()"), at("CaptureBuffer.ReadBuffer("));
    EXPECT_LT(at("CaptureBuffer.ReadBuffer("), at("Root.DestroyEvent("));
    EXPECT_EQ(log->Count("Root.DestroyEvent("), 2u);
    EXPECT_LT(at("Root.DestroyEvent("), at("Root.Release()"));
    EXPECT_LT(at("Root.Release()"), end);
    EXPECT_FALSE(card->Capturing());
    EXPECT_FALSE(card->Playing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(programEnds, 0);
}

TEST_F(WindowTest, ClosingIdleStopsNothingAndReleasesEverything) {
    log->Clear();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(log->Count("OutputBuffer.Stop()"), 0u);
    EXPECT_EQ(log->Count("CaptureBuffer.Stop()"), 0u);
    EXPECT_EQ(log->Count("Root.DestroyEvent("), 2u);
    EXPECT_EQ(log->Count("Root.Release()"), 1u);
    EXPECT_EQ(log->Count("OutputBuffer.Release()"), 1u);
    EXPECT_EQ(log->Count("CaptureBuffer.Release()"), 1u);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, ReturnAndEnterPressTheFocusedButtonAsSpaceDoes) {
    struct Row {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool running;
    };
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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(card->Capturing());
}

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
    EXPECT_EQ(Find<QScrollBar>("HScroll1")->toolTip(), QString::fromUtf8(rows[5].text));
    for (const Row& r : rows) {
        auto* slider = Find<QScrollBar>(r.slider);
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
        const int position = slider->sliderPosition();
        ASSERT_GT(position, 0) << name;
        EXPECT_EQ(slider->toolTip(), std::string(name) == "HScroll2" ? ui::TuningToolTip(position)
                                                                     : ui::GainToolTip(position))
            << name;
        SendMouse(slider, QEvent::MouseButtonRelease, thumb + QPoint(80, 0), Qt::NoButton);
    }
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
        {b + 0, "-23930 Hz"},    {b + 206, "211 Hz"},  // the tick under " 0"
        {b + 297, "10875 Hz"},   {b + 409, "24000 Hz"},
        {b - 1, ""},             {b + 410, ""},        // frame and the strip beside the bars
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

class StartFailureTest : public WindowTest {
protected:
    bool IsFailureTest() const override { return true; }
};

TEST_F(StartFailureTest, DevicesThatCannotBeOpenedShowTheMessageAndNoWindow) {
    struct Case {
        std::vector<std::string> failures;
        QString reason;  // what the sound layer said, each reason once
    };
    const Case cases[] = {
        {{"CreateSoundRoot"}, "CreateSoundRoot: simulated failure"},
        {{"Root.CreateOutputDevice"}, "Root.CreateOutputDevice: simulated failure"},
        {{"Root.CreateCaptureDevice"}, "Root.CreateCaptureDevice: simulated failure"},
        {{"Root.CreateOutputDevice", "Root.CreateCaptureDevice"},
         "Root.CreateOutputDevice: simulated failure\nRoot.CreateCaptureDevice: simulated failure"},
    };
    for (const auto& [failures, reason] : cases) {
        const std::string what = failures.front() + (failures.size() > 1 ? " and more" : "");
        struct Seen {
            QString title, text, informative;
            QMessageBox::Icon icon = QMessageBox::Information;
            QMessageBox::StandardButtons buttons;
            int visibleWindows = -1;
        };
        std::vector<Seen> seen;
        // The box is modal: look at it from inside its own event loop, then
        // press its OK button.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                QTimer::singleShot(10, answer);
                return;
            }
            Seen s{box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                   box->standardButtons()};
            s.visibleWindows = 0;
            for (QWidget* w : QApplication::topLevelWidgets()) s.visibleWindows += w->isVisible();
            seen.push_back(s);
            box->button(QMessageBox::Ok)->click();
        };
        QTimer::singleShot(0, answer);
        programEnds = 0;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Load(failures)) << what;
        // What Qt's offscreen platform adds after it does not count.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(seen.size(), 1u) << what;
        EXPECT_EQ(seen[0].title, "Vorlix SSB") << what;
        EXPECT_EQ(seen[0].text, "Unable to start DirectSound. Check proper sound card installation")
            << what;
        // Below it, why, and what a Linux user can try.
        EXPECT_TRUE(seen[0].informative.startsWith(reason + "\n\n")) << seen[0].informative.toStdString();
        for (const char* advice : {"pactl list short sources", "pavucontrol", "PULSE_SOURCE"}) {
            EXPECT_TRUE(seen[0].informative.contains(advice)) << advice;
        }
        // The same on stderr, for a bug report.
        EXPECT_TRUE(err.starts_with("vorlix-ssb: " + seen[0].text.toStdString() + "\n" +
                                    seen[0].informative.toStdString() + "\n"))
            << err;
        EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon) << what;
        EXPECT_EQ(seen[0].buttons, QMessageBox::Ok) << what;
        EXPECT_EQ(seen[0].visibleWindows, 1) << what;  // the box alone
        EXPECT_EQ(programEnds, 1) << what;
        EXPECT_FALSE(window->isVisible()) << what;
        EXPECT_EQ(log->Count("Root.CreateEvent("), 0u) << what;
        window.reset();
        card.reset();
        log->Clear();
    }
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// The window loads in the test itself.
class LoadInTest : public WindowTest {
protected:
    bool IsFailureTest() const override { return true; }
};

// With --swap-iq the window plays exactly what it plays without it from the
// input with its channels exchanged.
TEST_F(LoadInTest, SwapIqHearsTheSwappedInputBitForBit) {
    // Heard as 700 Hz at tuning 1100; its mirror image lies far from any band heard.
    const double hz = CarrierHz(1100) - 700;
    const audio::SimSoundCard::Signal plain = [hz](int64_t frame) {
        const auto [left, right] = test::ComplexToneFrame(hz, 6000, frame);
        return std::pair{left, static_cast<int16_t>(right + 37)};
    };
    const audio::SimSoundCard::Signal exchanged = [plain](int64_t frame) {
        const auto [left, right] = plain(frame);
        return std::pair{right, left};
    };
    const auto heard = [&](bool swap, const audio::SimSoundCard::Signal& signal) {
        swapIq = swap;
        EXPECT_TRUE(Load());
        card->SetCaptureSignal(signal);
        window->findChild<QScrollBar*>("HScroll2")->setValue(1100);
        window->findChild<QPushButton*>("cmdOn")->click();
        for (int i = 0; i < 8; ++i) Block();
        std::vector<std::pair<int16_t, int16_t>> out;
        for (const auto& f : card->Heard()) out.emplace_back(f.left, f.right);
        window.reset();
        card.reset();
        return out;
    };
    const auto swappedRun = heard(true, plain);
    ASSERT_GT(swappedRun.size(), 4u * kBlockFrames);
    EXPECT_EQ(swappedRun, heard(false, exchanged));
    // And it does exchange them: the tone is heard only the right way round.
    const auto loudest = [](const std::vector<std::pair<int16_t, int16_t>>& v) {
        int m = 0;
        for (const auto& [l, r] : v) m = std::max({m, std::abs(int{l}), std::abs(int{r})});
        return m;
    };
    EXPECT_GT(loudest(heard(false, plain)), 20 * loudest(swappedRun));
}

// The checks of the input run in the window, whose notices are seen beside
// it while the blocks keep coming; the corrections come from the command
// line and leave nothing to tell of what they take away.
TEST_F(LoadInTest, TheInputIsCheckedAndCorrectedInTheWindow) {
    // I with an offset, Q off balance against it.
    const audio::SimSoundCard::Signal faulty = [](int64_t frame) {
        const double phase = 2 * M_PI * 3000 * static_cast<double>(frame) / 48000;
        return std::pair{static_cast<int16_t>(std::lround(8000 * std::cos(phase) + 500)),
                         static_cast<int16_t>(std::lround(9000 * std::sin(phase + 0.05)))};
    };
    const auto run = [&](const FrontEndOptions& options) {
        frontEnd = options;
        EXPECT_TRUE(Load());
        Show();
        card->SetCaptureSignal(faulty);
        const int cycles = Cycles();
        Click("cmdOn");
        for (int i = 0; i < 60; ++i) Block();
        // The notices held up no block.
        EXPECT_EQ(Cycles() - cycles, 60);
        auto* box = window->findChild<QMessageBox*>("NoticeBox");
        const QString notices = box != nullptr && box->isVisible() ? box->text() : QString();
        auto* picture = Find<ui::PictureBox>("Picture1");
        QHelpEvent help(QEvent::ToolTip, QPoint(100, 60), picture->mapToGlobal(QPoint(100, 60)));
        QApplication::sendEvent(picture, &help);
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        window.reset();
        card.reset();
        return std::pair{notices, tip};
    };

    const auto [told, tip] = run({});
    EXPECT_TRUE(told.contains("DC offset of 1.5 % of full scale on the left (I)")) << told.toStdString();
    EXPECT_TRUE(told.contains("I and Q of the input differ by about 1.0 dB and 2.9 degrees"))
        << told.toStdString();
    EXPECT_TRUE(tip.endsWith("images 24 dB down")) << tip.toStdString();

    FrontEndOptions both;
    both.dcBlock = true;
    both.iqBalance = IqBalanceMode::kFollow;
    const auto [toldCorrected, tipCorrected] = run(both);
    EXPECT_EQ(toldCorrected, "");
    EXPECT_TRUE(tipCorrected.endsWith("images 24 dB down, corrected")) << tipCorrected.toStdString();
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

TEST(DialReadout, KilohertzToTheHertzWithThousandsApart) {
    struct Row {
        double hz;
        const char* text;
    };
    const Row rows[] = {
        {7053047, "7 053.047 kHz"},         {7052953.125, "7 052.953 kHz"},
        {144300000.5, "144 300.001 kHz"},   {10368100000, "10 368 100.000 kHz"},
        {999.9996, "1.000 kHz"},            {0, "0.000 kHz"},
        {-1195.3125, "-1.195 kHz"},         {-23929.6875, "-23.930 kHz"},
        {1e12, "1 000 000 000.000 kHz"},
    };
    for (const Row& r : rows) EXPECT_EQ(ui::DialText(r.hz), QString::fromUtf8(r.text)) << r.hz;
}

TEST(DialReadout, TheTuningSlidersTooltipOnEitherSidebandAndOnTheDial) {
    struct Row {
        Sideband sideband;
        int v;
        std::optional<double> lo;
        const char* text;
    };
    const Row rows[] = {
        {Sideband::kLower, 1100, {}, "Carrier 5953.1 Hz · hears 3539 to 5953 Hz"},
        {Sideband::kLower, 1100, 7047000, "Carrier 7 052.953 kHz · hears 7 050.539 to 7 052.953 kHz"},
        {Sideband::kUpper, 0, {}, "Carrier -20015.6 Hz · hears -20016 to -17602 Hz"},
        {Sideband::kUpper, 854, {}, "Carrier 0.0 Hz · hears 0 to 2414 Hz"},
        {Sideband::kUpper, 1700, {}, "Carrier 19828.1 Hz · hears 19828 to 22242 Hz"},
        {Sideband::kUpper, 1100, 14200000, "Carrier 14 205.766 kHz · hears 14 205.766 to 14 208.180 kHz"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ui::TuningToolTip(r.v, r.sideband, r.lo), QString::fromUtf8(r.text)) << r.v;
    }
}

class ReadoutTest : public WindowTest {
protected:
    bool IsFailureTest() const override { return true; }
    void Start() {
        ASSERT_TRUE(Load());
        Show();
    }
    // The frequency the display's tooltip reads out, its first line; a
    // second tells of the input's I/Q balance once blocks have come.
    QString DisplayTip(int x) {
        auto* picture = Find<ui::PictureBox>("Picture1");
        const QPoint at(ui::PictureBox::kBorder + x, 60);
        QHelpEvent help(QEvent::ToolTip, at, picture->mapToGlobal(at));
        QApplication::sendEvent(picture, &help);
        const QString text = help.isAccepted() ? QToolTip::text().section(QLatin1Char('\n'), 0, 0) : QString();
        QToolTip::hideText();
        return text;
    }
    QScrollBar* Tuning() { return Find<QScrollBar>("HScroll2"); }
    // Amplitude of `hz` in the last block the window played.
    double HeardAmplitude(double hz) {
        const auto& heard = card->Heard();
        EXPECT_GE(heard.size(), size_t{kBlockFrames});
        if (heard.size() < size_t{kBlockFrames}) return 0;
        std::vector<double> left;
        for (size_t i = heard.size() - kBlockFrames; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].left, heard[i].right);
            left.push_back(heard[i].left);
        }
        return test::ToneAmplitude(left, hz);
    }
    void Click(Qt::MouseButton button, int x) {
        QTest::mouseClick(Find<QWidget>("Picture1"), button, {}, QPoint(ui::PictureBox::kBorder + x, 60));
    }
};

audio::SimSoundCard::Signal ToneAt(double hz, double amplitude) {
    return [=](int64_t frame) { return test::ComplexToneFrame(hz, amplitude, frame); };
}

// A right or middle click on a signal tunes it in, heard about 1 kHz from
// the carrier: a station at column x's own frequency is heard at 86 bins,
// 1007.8125 Hz, on either sideband.
TEST_F(ReadoutTest, AClickOnTheDisplayTunesTheSignalIn) {
    struct Row {
        bool usb;
        Qt::MouseButton button;
        int x;
        int position;  // where the slider goes
    };
    const Row rows[] = {
        {false, Qt::RightButton, 120, 5 * 120 - 132},  {false, Qt::MiddleButton, 300, 5 * 300 - 132},
        {true, Qt::RightButton, 120, 5 * 120 - 213},   {true, Qt::MiddleButton, 300, 5 * 300 - 213},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.usb ? "upper" : "lower") << " sideband, column " << r.x);
        usb = r.usb;
        Start();
        const Sideband sideband = r.usb ? Sideband::kUpper : Sideband::kLower;
        card->SetCaptureSignal(ToneAt(*ui::FrequencyAtColumn(r.x, sideband), 8000));
        Find<QPushButton>("cmdOn")->click();
        Block();
        Click(r.button, r.x);
        EXPECT_EQ(Tuning()->value(), r.position);
        EXPECT_FALSE(DisplayBlank()) << "a right or middle click clears nothing";
        for (int i = 0; i < 4; ++i) Block();
        EXPECT_NEAR(HeardAmplitude(1007.8125), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
        window.reset();
        card.reset();
    }

    // Near the ends the slider stops at its end; beside the bars, on the
    // frame, a click tunes nothing; the left button still only clears.
    Start();
    Click(Qt::RightButton, 2);
    EXPECT_EQ(Tuning()->value(), 0);
    Click(Qt::RightButton, 405);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    Click(Qt::RightButton, 410);
    Click(Qt::RightButton, -1);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    Click(Qt::LeftButton, 100);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
}

TEST_F(ReadoutTest, TheWheelAndCtrlWithTheArrowsTuneByLargeSteps) {
    Start();
    auto* picture = Find<ui::PictureBox>("Picture1");
    const auto wheel = [&](int eighths) {
        const QPointF at(100, 60);
        QWheelEvent event(at, picture->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(picture, &event);
    };
    Tuning()->setValue(846);
    wheel(120);
    EXPECT_EQ(Tuning()->value(), 846 + 43);
    wheel(-240);
    EXPECT_EQ(Tuning()->value(), 846 - 43);
    for (int i = 0; i < 3; ++i) wheel(40);  // a touchpad's small steps make a notch
    EXPECT_EQ(Tuning()->value(), 846);

    struct Row {
        const char* slider;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int change;
    };
    for (const Row& r : {Row{"HScroll2", Qt::Key_Right, Qt::ControlModifier, 43},
                         Row{"HScroll2", Qt::Key_Left, Qt::ControlModifier, -43},
                         Row{"HScroll2", Qt::Key_Up, Qt::ControlModifier, -43},
                         Row{"HScroll2", Qt::Key_Right, Qt::NoModifier, 1},
                         Row{"HScroll2", Qt::Key_PageDown, Qt::ControlModifier, 1},
                         Row{"HScroll1", Qt::Key_Right, Qt::ControlModifier, 1}}) {
        auto* slider = Find<QScrollBar>(r.slider);
        const int from = std::min(slider->maximum() / 2, 100);
        slider->setValue(from);
        slider->setFocus();
        QTest::keyClick(slider, r.key, r.modifiers);
        EXPECT_EQ(slider->value(), from + r.change) << r.slider << " " << r.key;
    }
}

// With --usb the display, the slider and the read-outs keep to the band on
// the air, while the chain hears the mirrored band at the mirrored position.
TEST_F(ReadoutTest, TheUpperSidebandReadsTrue) {
    usb = true;
    Start();
    EXPECT_EQ(Tuning()->toolTip(), ui::TuningToolTip(0, Sideband::kUpper));
    struct Tip {
        int x;
        const char* text;
    };
    for (const Tip& t : {Tip{0, "-24000 Hz"}, Tip{206, "141 Hz"}, Tip{409, "23930 Hz"}, Tip{410, ""}}) {
        EXPECT_EQ(DisplayTip(t.x), t.text) << t.x;
    }

    // A station 102 bins up shows right of 0 Hz, where the tooltip names it.
    card->SetCaptureSignal(ToneAt(102 * kBinHz, 8000));
    Tuning()->setValue(NearestPosition(Sideband::kUpper, 102 * kBinHz - 1007.8125));
    Find<QPushButton>("cmdOn")->click();
    for (int i = 0; i < 4; ++i) Block();
    EXPECT_EQ(window->tuningReads, 4);
    EXPECT_EQ(window->frmVorlix::TuningPosition(), kTuningMax - Tuning()->value());
    EXPECT_EQ(Display().at(215, 60), GrayCanvas::kBlack);
    EXPECT_EQ(Display().at(194, 60), GrayCanvas::kWhite) << "nothing at its mirror image";
    EXPECT_EQ(DisplayTip(215), "1195 Hz");
    EXPECT_NEAR(HeardAmplitude(1007.8125), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
}

// What a recording of the band gets: the channels as --swap-iq puts them,
// not mirrored by --usb, so that it is the band as on the air.
TEST_F(ReadoutTest, TheTapGetsTheBandBeforeTheMirror) {
    test::KeptBlocks recording;
    tap = &recording;
    usb = true;
    swapIq = true;
    Start();
    card->SetCaptureSignal([](int64_t frame) {
        return std::pair{static_cast<int16_t>(frame % 1000), static_cast<int16_t>(-32768 + frame % 7)};
    });
    Find<QPushButton>("cmdOn")->click();
    Block();
    ASSERT_EQ(recording.blocks.size(), 1u);
    std::vector<int16_t> expected;
    for (int64_t f = 0; f < kBlockFrames; ++f) {
        expected.push_back(static_cast<int16_t>(-32768 + f % 7));  // exchanged
        expected.push_back(static_cast<int16_t>(f % 1000));
    }
    EXPECT_EQ(recording.blocks[0], expected);
    MirrorBand(expected);
    const auto& chain = window->state().inSamples;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chain.begin())) << "the chain hears it mirrored";
}

// With the front end's frequency known, every read-out is a dial
// frequency; it follows when the frequency changes, and goes back to
// offsets when it is no longer known.
TEST_F(ReadoutTest, DialFrequenciesFollowTheFrontEnd) {
    loHz = 7047000;
    Start();
    Tuning()->setValue(1100);
    EXPECT_EQ(Tuning()->toolTip(), QString::fromUtf8("Carrier 7 052.953 kHz · hears 7 050.539 to 7 052.953 kHz"));
    EXPECT_EQ(DisplayTip(297), QString::fromUtf8("7 057.875 kHz"));
    EXPECT_EQ(DisplayTip(0), QString::fromUtf8("7 023.070 kHz"));

    window->SetDialFrequency(14200000);
    EXPECT_EQ(Tuning()->toolTip(), QString::fromUtf8("Carrier 14 205.953 kHz · hears 14 203.539 to 14 205.953 kHz"));
    EXPECT_EQ(DisplayTip(297), QString::fromUtf8("14 210.875 kHz"));

    window->SetDialFrequency(std::nullopt);
    EXPECT_EQ(Tuning()->toolTip(), QString::fromUtf8("Carrier 5953.1 Hz · hears 3539 to 5953 Hz"));
    EXPECT_EQ(DisplayTip(297), "10875 Hz");
}

// The real window follows a real rigctld: the read-outs give the radio's
// frequency, follow its dial, and a notice says once when it stops and
// when it answers again, while the read-outs keep the last frequency.
TEST_F(ReadoutTest, TheReadOutsFollowTheRadio) {
    const std::string missing = test::RigctlDaemon::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::TempDir dir;
    test::RigctlDaemon rigctld(dir.path());
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(7047000)) << rigctld.Log();
    Start();
    Tuning()->setValue(1100);
    const auto waitFor = [](const std::function<bool()>& done, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(2);
        return done();
    };
    const auto notices = [&] {
        auto* box = window->findChild<ui::NoticeBox*>("NoticeBox");
        return box != nullptr && box->isVisible() ? box->Notices() : QString();
    };
    ui::RadioLink link(*window, {.model = 2, .port = rigctld.Port()});
    ASSERT_TRUE(waitFor([&] { return window->DialFrequency() == 7047000; })) << rigctld.Log();
    EXPECT_EQ(Tuning()->toolTip(), ui::TuningToolTip(1100, Sideband::kLower, 7047000));
    EXPECT_EQ(DisplayTip(297), QString::fromUtf8("7 057.875 kHz"));

    // To the hertz, each within a second of the dial's change.
    std::vector<double> latencies;
    for (const long long hz : {14200000LL, 7074000LL, 144300000LL, 14195123LL}) {
        ASSERT_TRUE(rigctld.SetFrequency(hz)) << rigctld.Log();
        const auto set = std::chrono::steady_clock::now();
        const QString expected = ui::TuningToolTip(1100, Sideband::kLower, static_cast<double>(hz));
        ASSERT_TRUE(waitFor([&] { return Tuning()->toolTip() == expected; })) << hz;
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - set).count());
    }
    EXPECT_EQ(Tuning()->toolTip(), QString::fromUtf8("Carrier 14 201.076 kHz · hears 14 198.662 to 14 201.076 kHz"));
    std::sort(latencies.begin(), latencies.end());
    std::printf("read-out followed the radio in %.0f to %.0f ms\n", latencies.front(), latencies.back());
    EXPECT_EQ(notices(), "");

    rigctld.Stop();
    ASSERT_TRUE(waitFor([&] { return !notices().isEmpty(); }));
    const QString stopped = "The radio (Hamlib NET rigctl at " + QString::fromStdString(rigctld.Port()) +
                            ") stopped answering (";
    EXPECT_TRUE(notices().startsWith(stopped)) << notices().toStdString();
    EXPECT_TRUE(notices().endsWith(QString::fromUtf8("). The read-outs keep 14 195.123 kHz until it answers again.")))
        << notices().toStdString();
    QTest::qWait(1000);
    EXPECT_EQ(notices().count(stopped), 1) << "said once";
    EXPECT_EQ(window->DialFrequency(), 14195123);

    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(3760000)) << rigctld.Log();
    ASSERT_TRUE(waitFor([&] { return window->DialFrequency() == 3760000; }));
    EXPECT_TRUE(notices().contains("The radio (Hamlib NET rigctl at " + QString::fromStdString(rigctld.Port()) +
                                   ") answers again, at "))
        << notices().toStdString();
}

}  // namespace
}  // namespace vorlix
