// The panel beside the window: what it reads out as the receiver is tuned,
// the level, the notices in its log, and where it and the notices go.

#include "window_test.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <functional>

#include "receiver/listening/signal_level.h"
#include "receiver/sideband.h"
#include "rigctl_daemon.h"
#include "support/wav_files.h"
#include "ui/beside_window.h"
#include "ui/dial_readout.h"
#include "ui/notice_box.h"
#include "ui/panel.h"
#include "ui/radio_link.h"

namespace vorlix {
namespace {

// Every row places the frame 8 pixels clear of the main window. In row one the window's right edge
// is at 10 + 480 = 490, so the frame goes to x 498, level with the window's top.
TEST(BesideWindow, RightOfTheWindowElseLeftBelowOrAboveAndNeverOverIt) {
    struct Row {
        const char* where;
        QRect main;
        QPoint at;  // where a 300 x 200 frame goes on a 1000 x 700 screen
    };
    const QRect screen(0, 0, 1000, 700);
    // Row two: level with the top, the frame would end at 600 + 200 = 800, past the screen's 700,
    // so it rises to 500. Row three: right of 980 there is no room, so it goes to 600 - 8 - 300 =
    // 292. Rows four and five keep the window's left edge at 100, with 450 + 8 = 458 below and 300
    // - 8 - 200 = 92 above.
    const Row rows[] = {
        {"room on the right", {10, 20, 480, 350}, {498, 20}},
        {"lined up with the top as far as the screen lets it", {10, 600, 480, 100}, {498, 500}},
        {"only on the left", {600, 20, 380, 350}, {292, 20}},
        {"only below", {100, 0, 850, 450}, {100, 458}},
        {"only above", {100, 300, 850, 400}, {100, 92}},
        {"no room: on the side with the most of it on the screen", {50, 50, 800, 550}, {858, 50}},
    };
    // In the last row no side fits. On the right, 142 x 200 of the frame stays on the screen. That
    // beats 300 x 92 below (608 to 808), 42 x 200 on the left (from -258) and 300 x 42 above (from
    // -158), so the frame goes right and runs off the screen.
    for (const Row& r : rows) {
        const QRect placed = ui::BesideWindow({300, 200}, r.main, screen);
        EXPECT_EQ(placed, QRect(r.at, QSize(300, 200))) << r.where;
        // Whatever the screen allows, the frame must never cover the window, even in the row where
        // it leaves the screen.
        EXPECT_FALSE(placed.intersects(r.main)) << r.where;
    }
}

// The helpers find widgets by object name and check what the user would see. They return empty
// values on a miss, so that a missing widget fails an expectation instead of crashing the test.
class PanelTest : public WindowTest {
protected:
    ui::Panel* OpenPanel() {
        QWidget* focus = QApplication::focusWidget();
        // The key goes to whichever widget has the keyboard, as a user's keypress would. The
        // window gets it when nothing has focus.
        QTest::keyClick(focus != nullptr ? focus : window.get(), Qt::Key_P);
        auto* panel = window->findChild<ui::Panel*>("Panel");
        EXPECT_NE(panel, nullptr);
        if (panel != nullptr) {
            EXPECT_TRUE(panel->isVisible());
        }
        return panel;
    }
    // An empty string on a missing label makes every comparison against it fail with the label's
    // name in the message.
    QString PanelText(const char* name) {
        auto* label = window->findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label != nullptr ? label->text() : QString();
    }
    // The panel's carrier and band, as the tuning slider's tooltip says them.
    QString PanelTuning() {
        return QStringLiteral("Carrier %1 \u00b7 hears %2")
            .arg(PanelText("PanelCarrier"), PanelText("PanelBand"));
    }
    // Each notice is expected on a line of its own. An empty log still splits into one empty line.
    QStringList Log() {
        auto* edit = window->findChild<QPlainTextEdit*>("PanelLog");
        EXPECT_NE(edit, nullptr);
        return edit != nullptr ? edit->toPlainText().split(QLatin1Char('\n')) : QStringList();
    }
    // Null stands both for no box at all and for a box that exists but is hidden, so that one
    // check covers "no box shown".
    ui::NoticeBox* VisibleBox() {
        auto* box = window->findChild<ui::NoticeBox*>("NoticeBox");
        return box != nullptr && box->isVisible() ? box : nullptr;
    }
    // The delta is in eighths of a degree, so 120 is one notch of an ordinary wheel. The event
    // goes straight to the display at a point inside it, with no pixel delta.
    void Wheel(int eighths) {
        auto* picture = Find<QWidget>("Picture1");
        const QPointF at(100, 60);
        QWheelEvent event(at, picture->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(picture, &event);
    }
    // The main window's controls where they are on the screen.
    std::vector<QRect> Controls() {
        std::vector<QRect> rects;
        for (const char* name : {"HScroll2", "Picture1", "HScroll1", "cmdOn", "cmdOff"}) {
            auto* w = Find<QWidget>(name);
            rects.emplace_back(w->mapToGlobal(QPoint(0, 0)), w->size());
        }
        return rects;
    }
    // Moves and resizes are delivered as queued events, so they are handled here before any
    // geometry is checked.
    void Flush() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
};

// Each move reads out at once, without waiting for a block or the event
// loop, as the tuning slider's tooltip computed for where the slider went.
TEST_F(PanelTest, ReadsOutTheTuningAsEveryControlMovesIt) {
    // The rows run in order on one window. Each row starts from the slider and sideband that the
    // row before it left.
    ui::Panel* panel = OpenPanel();
    ASSERT_NE(panel, nullptr);
    auto* tuning = Find<QScrollBar>("HScroll2");
    struct Row {
        const char* move;
        std::function<void()> act;
        int position;  // where the move leaves the slider
        Sideband sideband;
        std::optional<double> lo;
    };
    const int clickColumn = 120;
    // Traced positions: the right arrow moves 1100 to 1101. Ctrl with the left arrow jumps 43
    // steps to 1058, and one wheel notch jumps 43 back to 1101. The dial rows leave the slider
    // alone and change only the offset that the read-out adds. The panel's button returns to the
    // lower sideband at 1100.
    const Row rows[] = {
        {"the slider", [&] { tuning->setValue(1100); }, 1100, Sideband::kLower, {}},
        {"an arrow key",
         [&] {
             tuning->setFocus();
             QTest::keyClick(tuning, Qt::Key_Right);
         },
         1101,
         Sideband::kLower,
         {}},
        {"Ctrl with an arrow key",
         [&] { QTest::keyClick(tuning, Qt::Key_Left, Qt::ControlModifier); },
         1058,
         Sideband::kLower,
         {}},
        {"a notch of the wheel over the display", [&] { Wheel(120); }, 1101, Sideband::kLower, {}},
        {"a right click on the display",
         [&] {
             QTest::mouseClick(Find<QWidget>("Picture1"), Qt::RightButton, {},
                               QPoint(ui::PictureBox::kBorder + clickColumn, 60));
         },
         // The signal at the column heard 1 kHz below the carrier.
         NearestPosition(Sideband::kLower, *ui::FrequencyAtColumn(clickColumn) + 1000),
         Sideband::kLower,
         {}},
        {"the radio's dial", [&] { window->SetDialFrequency(7047000); },
         NearestPosition(Sideband::kLower, *ui::FrequencyAtColumn(clickColumn) + 1000), Sideband::kLower,
         7047000},
        {"the slider again", [&] { tuning->setValue(1100); }, 1100, Sideband::kLower, 7047000},
        // The carrier stays where it was, 254 steps above 0 Hz either way.
        {"the sideband", [&] { window->SetSideband(Sideband::kUpper); }, 1108, Sideband::kUpper, 7047000},
        {"the radio's dial lost", [&] { window->SetDialFrequency(std::nullopt); }, 1108, Sideband::kUpper, {}},
        {"the panel's button",
         [&] { window->findChild<QPushButton*>("PanelSwitchSideband")->click(); },
         1100,
         Sideband::kLower,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.move);
        r.act();
        // Checked right after the act, with no events processed, so any read-out that waits for
        // the event loop would still show the previous row.
        EXPECT_EQ(tuning->value(), r.position);
        EXPECT_EQ(window->sideband(), r.sideband);
        EXPECT_EQ(PanelTuning(), ui::TuningToolTip(r.position, r.sideband, r.lo));
        EXPECT_EQ(PanelText("PanelSideband"), r.sideband == Sideband::kLower ? "LSB" : "USB");
    }

    // The figures themselves, as a dial shows them.
    struct Shown {
        Sideband sideband;
        std::optional<double> lo;
        const char* carrier;
        const char* band;
        const char* button;
    };
    const Shown shown[] = {
        {Sideband::kLower, {}, "5953.1 Hz", "3539 to 5953 Hz", "Switch to USB"},
        {Sideband::kLower, 7047000, "7 052.953 kHz", "7 050.539 to 7 052.953 kHz", "Switch to USB"},
        {Sideband::kUpper, 14200000, "14 205.953 kHz", "14 205.953 to 14 208.367 kHz", "Switch to LSB"},
    };
    // The slider stays at 1100 from the last row. The carrier is 5953 Hz above 0 and the heard
    // band is 2414 Hz wide, so a dial at 7 047 000 Hz gives 7 047 000 + 5953 = 7 052 953 Hz. In
    // the upper sideband, the band starts at the carrier: 14 205.953 to 14 208.367 kHz.
    for (const Shown& s : shown) {
        window->SetSideband(s.sideband);
        window->SetDialFrequency(s.lo);
        EXPECT_EQ(PanelText("PanelCarrier"), QString::fromUtf8(s.carrier));
        EXPECT_EQ(PanelText("PanelBand"), QString::fromUtf8(s.band));
        EXPECT_EQ(window->findChild<QPushButton*>("PanelSwitchSideband")->text(), s.button);
    }
}

// The radio's dial through a real rigctld, as the read-outs follow it.
TEST_F(PanelTest, FollowsTheRadiosDial) {
    // An empty reason means the daemon can be run; otherwise the test is skipped with that reason.
    const std::string missing = test::RigctlDaemon::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::TempDir dir;
    test::RigctlDaemon rigctld(dir.path());
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(7047000)) << rigctld.Log();
    Find<QScrollBar>("HScroll2")->setValue(1100);
    ASSERT_NE(OpenPanel(), nullptr);
    // The link polls the daemon and feeds the dial frequency to the window. It lives only for this
    // test's scope.
    ui::RadioLink link(*window, {.model = 2, .port = rigctld.Port()});
    // Polls every 2 ms while letting Qt run, for at most 10 s. The last check decides, so success
    // in the final poll still counts.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(2);
        return done();
    };
    std::vector<double> latencies;
    for (const long long hz : {7047000LL, 14200000LL, 3760000LL, 144300000LL, 14195123LL}) {
        ASSERT_TRUE(rigctld.SetFrequency(hz)) << rigctld.Log();
        const auto set = std::chrono::steady_clock::now();
        // The expected strings come from the same formatting helpers the panel uses, with this
        // frequency as the dial offset and the slider held at 1100.
        const QString carrier = ui::CarrierText(1100, Sideband::kLower, static_cast<double>(hz));
        ASSERT_TRUE(waitFor([&] { return PanelText("PanelCarrier") == carrier; })) << hz;
        EXPECT_EQ(PanelText("PanelBand"), ui::BandHeardText(1100, Sideband::kLower, static_cast<double>(hz)));
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - set).count());
    }
    // The last dial frequency plus the 5953 Hz carrier: 14 195 123 + 5953 = 14 201 076 Hz.
    EXPECT_EQ(PanelText("PanelCarrier"), QString::fromUtf8("14 201.076 kHz"));
    // Sorted for the fastest, the slowest and the middle of the five times. Index 5 / 2 = 2 is the
    // true median.
    std::sort(latencies.begin(), latencies.end());
    std::printf("the panel followed the radio in %.0f to %.0f ms, median %.0f ms\n", latencies.front(),
                latencies.back(), latencies[latencies.size() / 2]);
}

// The key opens the panel without taking the keys from the window, and
// raises the panel once it is open; the window is as it was.
TEST_F(PanelTest, TheKeyOpensThePanelBesideTheWindowAndLeavesTheWindowAsItWas) {
    const QRect before = window->geometry();
    // Focus is captured before the key so that the test can show the panel took none of it.
    QWidget* focus = QApplication::focusWidget();
    ui::Panel* panel = OpenPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(QApplication::focusWidget(), focus);
    EXPECT_EQ(window->geometry(), before);
    for (const QRect& control : Controls()) EXPECT_FALSE(panel->frameGeometry().intersects(control));

    // Kept beside the window as it moves, until the user puts it elsewhere.
    const QRect screen = window->screen()->availableGeometry();
    window->move(window->pos() + QPoint(40, 30));
    Flush();
    // After the window moves, the panel is placed again by the same rule the first test checks,
    // using the panel's own frame size and the available screen.
    EXPECT_EQ(panel->frameGeometry(),
              ui::BesideWindow(panel->frameGeometry().size(), window->frameGeometry(), screen));
    for (const QRect& control : Controls()) EXPECT_FALSE(panel->frameGeometry().intersects(control));
    // A move by the user detaches the panel. The window then moves back, but the panel keeps the
    // position the user gave it.
    panel->move(panel->pos() + QPoint(5, 5));
    Flush();
    const QPoint put = panel->pos();
    window->move(window->pos() - QPoint(40, 30));
    Flush();
    EXPECT_EQ(panel->pos(), put);

    panel->close();
    EXPECT_FALSE(panel->isVisible());
    QApplication::setActiveWindow(window.get());
    // Reopening shows the same panel object rather than a new one. It comes back beside the
    // window, which drops the position the user gave it before closing.
    EXPECT_EQ(OpenPanel(), panel) << "one panel, opened again";
    EXPECT_EQ(panel->frameGeometry(),
              ui::BesideWindow(panel->frameGeometry().size(), window->frameGeometry(), screen))
        << "opened again beside the window";
    EXPECT_EQ(window->findChildren<ui::Panel*>().size(), 1);
}

TEST_F(PanelTest, TheLevelFollowsTheSignalAndIsMeasuredOnlyWhileThePanelIsOpen) {
    window->findChild<QScrollBar*>("HScroll2")->setValue(846);  // carrier at 0 Hz, hears -2414 to 0 Hz
    // A complex tone at -1000 Hz, which lies inside the band of -2414 to 0 Hz heard at position
    // 846.
    const auto tone = [&](double amplitude) {
        card->SetCaptureSignal([=](int64_t frame) { return test::ComplexToneFrame(-1000, amplitude, frame); });
    };
    tone(8000);
    Click("cmdOn");
    for (int i = 0; i < 3; ++i) Block();
    // Three blocks of streaming with the panel closed still leave the level at its silent value.
    EXPECT_EQ(window->sidebandPath().LevelDbfs(), kSilentDbfs) << "not measured without the panel";

    ui::Panel* panel = OpenPanel();
    ASSERT_NE(panel, nullptr);
    // The read-out comes with the panel's next tick, which a busy machine
    // may hold up: waited for until it shows about `expected`, or 5 s.
    const auto shown = [&](double expected) {
        // Blocks are pushed first so that the level has fresh samples. The wait then covers only
        // the panel's own timer.
        for (int i = 0; i < 3; ++i) Block();
        QString text;
        double dbfs = 0;
        const bool came = QTest::qWaitFor(
            [&] {
                text = PanelText("PanelLevel");
                // Only a negative figure with one decimal and the unit counts. Anything else, such
                // as "none", reads as zero and keeps the wait going.
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("^(-\\d+\\.\\d) dBFS$")).match(text);
                dbfs = m.hasMatch() ? m.captured(1).toDouble() : 0;
                return m.hasMatch() && std::abs(dbfs - expected) < 0.2;
            },
            5000);
        EXPECT_TRUE(came) << text.toStdString();
        EXPECT_NEAR(dbfs, expected, 0.2) << text.toStdString();
        return dbfs;
    };
    // A full-scale complex tone reads 0 dBFS.
    const double strong = shown(20 * std::log10(8000.0 / 32768));
    tone(800);
    // A tenth of the amplitude is 20 dB lower, about -32.25 dBFS.
    shown(strong - 20);

    panel->close();
    // As when the user goes back to the window.
    QApplication::setActiveWindow(window.get());
    const double last = window->sidebandPath().LevelDbfs();
    tone(8000);
    for (int i = 0; i < 3; ++i) Block();
    // A ten-fold stronger tone after closing leaves the value unchanged, which shows that nothing
    // is measured any more.
    EXPECT_EQ(window->sidebandPath().LevelDbfs(), last) << "measured after the panel closed";
    Click("cmdOff");
    OpenPanel();
    EXPECT_EQ(PanelText("PanelLevel"), "none") << "no level while the receiver is off";
    // With the default listening options the AGC label stays hidden. The listening test below
    // shows it once AGC is set.
    EXPECT_FALSE(window->findChild<QLabel*>("PanelAgc")->isVisible());
}

class PanelListeningTest : public PanelTest {
protected:
    // The options are set before the base SetUp, because Load copies them into the window's
    // platform when it builds the window.
    void SetUp() override {
        listening.agc = AgcSpeed::kSlow;
        // -12.2 - (-40) = 27.8 dB over S9. Rounding either way gives the +27 or +28 that the
        // pattern accepts.
        listening.s9Dbfs = -40;
        PanelTest::SetUp();
    }
};

TEST_F(PanelListeningTest, TheLevelInSUnitsAndTheAgc) {
    window->findChild<QScrollBar*>("HScroll2")->setValue(846);
    card->SetCaptureSignal([](int64_t frame) { return test::ComplexToneFrame(-1000, 8000, frame); });
    Click("cmdOn");
    OpenPanel();
    for (int i = 0; i < 3; ++i) Block();
    // Half an interval more than one tick, so that at least one tick falls after the blocks.
    QTest::qWait(ui::Panel::kLevelIntervalMs * 3 / 2);
    // -12.2 dBFS is 27.8 dB above S9.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-12\\.\\d dBFS +S9\\+2[78]$"))
                    .match(PanelText("PanelLevel"))
                    .hasMatch())
        << PanelText("PanelLevel").toStdString();
    EXPECT_TRUE(window->findChild<QLabel*>("PanelAgc")->isVisible());
    EXPECT_EQ(PanelText("PanelAgc"), "AGC on, slow");
}

TEST_F(PanelTest, WithThePanelOpenNoticesGoToItsLogWithTheirTimesAndNoBoxOpens) {
    window->ShowNotice("Before the panel.");
    ASSERT_NE(VisibleBox(), nullptr);
    ASSERT_NE(OpenPanel(), nullptr);
    // Opening the panel hides the box, and the log begins with the notice the box held.
    EXPECT_EQ(VisibleBox(), nullptr) << "the panel's log has what the box said";

    window->ShowNotice("The input clips.");
    // A later notice under the same key "radio" takes over from the earlier one. The expected log
    // drops "stopped answering" and puts "answers again" last.
    window->PutNotice("radio", "The radio stopped answering.", false);
    window->ShowNotice("The recording device went away.");
    window->PutNotice("radio", "The radio answers again.", false);
    EXPECT_EQ(VisibleBox(), nullptr);
    const QStringList lines = Log();
    const QStringList expected = {"Before the panel.", "The input clips.", "The recording device went away.",
                                  "The radio answers again."};
    ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
    const QTime now = QTime::currentTime();
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(lines[i].endsWith(" " + expected[i]));
        // Each line starts with an HH:mm:ss time, a space and the notice. The time must lie within
        // 5 s of the moment of checking.
        const QTime at = QTime::fromString(lines[i].left(8), QStringLiteral("HH:mm:ss"));
        ASSERT_TRUE(at.isValid());
        EXPECT_LE(std::abs(at.secsTo(now)), 5);
    }

    // A remark about the tuning is shown, latest only, and logged nowhere.
    emit window->StatusSaid(QStringLiteral("Beyond the tuning range: tuned to its end"));
    emit window->StatusSaid(QStringLiteral("Tuned to the range's other end"));
    EXPECT_EQ(PanelText("PanelStatus"), "Tuned to the range's other end");
    EXPECT_TRUE(window->findChild<QLabel*>("PanelStatus")->isVisible());
    // The log's line count is unchanged, so neither status remark was added to it.
    EXPECT_EQ(Log().size(), expected.size());
    EXPECT_EQ(VisibleBox(), nullptr);

    // Closed, the panel leaves the notices to the box again.
    window->findChild<ui::Panel*>("Panel")->close();
    window->ShowNotice("After the panel.");
    ASSERT_NE(VisibleBox(), nullptr);
    // Only the new notice is in the box. Nothing said while the panel was open comes back into it.
    EXPECT_EQ(VisibleBox()->Notices(), "After the panel.");
}

// Without the panel the notices stand beside the window wherever it is,
// and a radio that keeps dropping out among many other notices leaves the
// box no taller than three notices made it.
TEST_F(PanelTest, WithoutThePanelNoticesStayClearOfTheControlsAndStaySmall) {
    // Three window positions: the screen's top-left corner, near the centre, and the bottom-right
    // corner. The box has to find room beside each.
    const QRect screen = window->screen()->availableGeometry();
    const QString stopped = QStringLiteral(
        "The radio (Hamlib NET rigctl at localhost:4532) stopped answering (Communication timed out). The "
        "read-outs keep 14 195.123 kHz until it answers again.");
    for (const QPoint at :
         {screen.topLeft(), screen.center() - QPoint(230, 160),
          screen.bottomRight() - QPoint(window->frameGeometry().width(), window->frameGeometry().height())}) {
        SCOPED_TRACE(testing::Message() << "window at " << at.x() << ", " << at.y());
        window->move(at);
        Flush();
        window->ShowNotice("The input clips: lower the front end's level.");
        window->ShowNotice("Both channels carry the same signal: the input is mono.");
        // Two plain notices and one radio notice set the height against which the flood is
        // measured.
        window->PutNotice("radio", stopped.toStdString(), false);
        Flush();
        ui::NoticeBox* box = VisibleBox();
        ASSERT_NE(box, nullptr);
        const int afterThree = box->frameGeometry().height();
        for (const QRect& control : Controls()) EXPECT_FALSE(box->frameGeometry().intersects(control));

        int highest = 0;
        // Each round adds one plain notice and two radio notices under the same key, so that the
        // radio's state keeps flipping while the plain notices pile up.
        for (int i = 1; i <= 100; ++i) {
            window->ShowNotice(QStringLiteral("Notice %1 of a flood.").arg(i).toStdString());
            window->PutNotice(
                "radio",
                QStringLiteral("The radio (Hamlib NET rigctl at localhost:4532) answers again, at "
                               "14 195.123 kHz, after dropping out %1 times.")
                    .arg(i)
                    .toStdString(),
                false);
            window->PutNotice("radio", stopped.toStdString(), false);
            Flush();
            highest = std::max(highest, box->frameGeometry().height());
        }
        // A count line in place of a notice: never taller than with three.
        EXPECT_LE(highest, afterThree);
        // The box may shrink by at most two lines, so it does not collapse while the flood still
        // shows.
        EXPECT_GE(box->frameGeometry().height(), afterThree - 2 * box->fontMetrics().lineSpacing());
        // The count line opens the text, and the radio's latest state, the stopped notice, closes
        // it.
        EXPECT_TRUE(box->Notices().startsWith("101 earlier notices")) << box->Notices().toStdString();
        EXPECT_TRUE(box->Notices().endsWith(stopped)) << "the radio's state, newest last";
        for (const QRect& control : Controls()) EXPECT_FALSE(box->frameGeometry().intersects(control));
        // Closing the box lets the next window position start with an empty box.
        box->button(QMessageBox::Ok)->click();
    }
}

}  // namespace
}  // namespace vorlix
