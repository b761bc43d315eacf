#include "ui/frm_vorlix.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/sim_sound.h"
#include "receiver/gain.h"
#include "receiver/spectrum_display.h"
#include "ui/picture_box.h"

namespace vorlix {
namespace {

// A complex tone on bin b below 0 Hz (b bins of 11.71875 Hz): in the
// half-swapped spectrum it sits at index 2048 + b.
SimSoundCard::Signal ToneBelowZero(int bins) {
    return [bins](int64_t frame) {
        const double phase = -2 * M_PI * bins * static_cast<double>(frame) / kTransformSize;
        return std::pair{static_cast<int16_t>(std::lround(8000 * std::cos(phase))),
                         static_cast<int16_t>(std::lround(8000 * std::sin(phase)))};
    };
}

// The window counts how often a block reads the tuning slider.
class CountingWindow : public frmVorlix {
public:
    using frmVorlix::frmVorlix;
    int16_t TuningPosition() override {
        ++tuningReads;
        return frmVorlix::TuningPosition();
    }
    int tuningReads = 0;
};

class WindowTest : public testing::Test {
protected:
    // Builds the window and runs its Load; the card fails `failures`.
    bool Load(std::vector<std::string> failures = {}) {
        WindowPlatform platform{
            .createSoundRoot =
                [this, failures](EventPoster& poster) {
                    card = std::make_unique<SimSoundCard>(poster, log);
                    for (const auto& f : failures) card->Fail(f);
                    return card->CreateRoot();
                },
            .endProgram = [this] { ++programEnds; },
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
    const GrayCanvas& Display() { return Find<PictureBox>("Picture1")->canvas(); }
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

    std::shared_ptr<OperationLog> log = std::make_shared<OperationLog>();
    std::unique_ptr<SimSoundCard> card;  // made by the window's Load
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
    auto* picture = Find<PictureBox>("Picture1");
    EXPECT_LE(PictureBox::kBorder, 2);
    EXPECT_GE(picture->width() - 2 * PictureBox::kBorder, kDisplayWidth);
    EXPECT_GE(picture->height() - 2 * PictureBox::kBorder, kDisplayHeight);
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

TEST_F(WindowTest, DraggingTheGainThumbChangesNothingUntilReleased) {
    auto* slider = Find<QScrollBar>("HScroll1");
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    const QPoint thumb = slider->style()
                             ->subControlRect(QStyle::CC_ScrollBar, &option,
                                              QStyle::SC_ScrollBarSlider, slider)
                             .center();
    const QPoint dragged = thumb + QPoint(120, 0);

    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(slider, &event);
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
    auto* picture = Find<PictureBox>("Picture1");
    const QImage shot = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.devicePixelRatio();
    ASSERT_EQ(shot.width(), std::lround(417 * ratio));
    // Every device pixel of the drawing area is the black or white of the
    // logical pixel it belongs to: no grey from smoothing, no offset.
    const GrayCanvas& c = picture->canvas();
    const int border = static_cast<int>(std::lround(PictureBox::kBorder * ratio));
    int black = 0;
    for (int y = 0; y < std::lround(kDisplayHeight * ratio); ++y) {
        for (int x = 0; x < std::lround(kDisplayWidth * ratio); ++x) {
            const QRgb p = shot.pixel(border + x, border + y);
            const int lx = static_cast<int>(x / ratio);
            const int ly = static_cast<int>(y / ratio);
            ASSERT_EQ(qGray(p), c.at(lx, ly)) << x << "," << y;
            black += qGray(p) == 0;
        }
    }
    EXPECT_GT(black, 0);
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

class StartFailureTest : public WindowTest {
protected:
    bool IsFailureTest() const override { return true; }
};

TEST_F(StartFailureTest, DevicesThatCannotBeOpenedShowTheMessageAndNoWindow) {
    const std::vector<std::vector<std::string>> cases = {
        {"CreateSoundRoot"},
        {"Root.CreateOutputDevice"},
        {"Root.CreateCaptureDevice"},
        {"Root.CreateOutputDevice", "Root.CreateCaptureDevice"},
    };
    for (const auto& failures : cases) {
        const std::string what = failures.front() + (failures.size() > 1 ? " and more" : "");
        struct Seen {
            QString title, text;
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
            Seen s{box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            s.visibleWindows = 0;
            for (QWidget* w : QApplication::topLevelWidgets()) s.visibleWindows += w->isVisible();
            seen.push_back(s);
            box->button(QMessageBox::Ok)->click();
        };
        QTimer::singleShot(0, answer);
        programEnds = 0;
        EXPECT_FALSE(Load(failures)) << what;
        ASSERT_EQ(seen.size(), 1u) << what;
        EXPECT_EQ(seen[0].title, "Vorlix SSB") << what;
        EXPECT_EQ(seen[0].text, "Unable to start DirectSound. Check proper sound card installation")
            << what;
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
