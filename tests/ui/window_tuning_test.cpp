// Tuning and its read-outs: clicks, the wheel and keys on the display, the
// upper sideband, the dial frequency from the command line and from a radio.

#include "window_test.h"

#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <chrono>
#include <cstdio>
#include <functional>

#include "receiver/sideband.h"
#include "rigctl_daemon.h"
#include "support/kept_blocks.h"
#include "support/signals.h"
#include "support/wav_files.h"
#include "ui/notice_box.h"
#include "ui/radio_link.h"

namespace vorlix {
namespace {

TEST(DialReadout, KilohertzToTheHertzWithThousandsApart) {
    struct Row {
        double hz;
        const char* text;
    };
    const Row rows[] = {
        {7053047, "7 053.047 kHz"},          {7052953.125, "7 052.953 kHz"}, {144300000.5, "144 300.001 kHz"},
        {10368100000, "10 368 100.000 kHz"}, {999.9996, "1.000 kHz"},        {0, "0.000 kHz"},
        {-1195.3125, "-1.195 kHz"},          {-23929.6875, "-23.930 kHz"},   {1e12, "1 000 000 000.000 kHz"},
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
        {false, Qt::RightButton, 120, 5 * 120 - 132},
        {false, Qt::MiddleButton, 300, 5 * 300 - 132},
        {true, Qt::RightButton, 120, 5 * 120 - 213},
        {true, Qt::MiddleButton, 300, 5 * 300 - 213},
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
    EXPECT_EQ(window->ui::frmVorlix::TuningPosition(), kTuningMax - Tuning()->value());
    EXPECT_EQ(Display().at(215, 60), GrayCanvas::kBlack);
    EXPECT_EQ(Display().at(194, 60), GrayCanvas::kWhite) << "nothing at its mirror image";
    EXPECT_EQ(DisplayTip(215), "1195 Hz");
    EXPECT_NEAR(HeardAmplitude(1007.8125), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
}

// A switch of sideband while streaming keeps the carrier where it was: a
// station sending on the upper sideband, silent on the lower, is heard
// from the next block on; the read-outs follow.
TEST_F(ReadoutTest, ASidebandSwitchKeepsTheCarrier) {
    loHz = 14200000;
    Start();
    card->SetCaptureSignal(ToneAt(CarrierHz(1100) + 1007.8125, 8000));
    Tuning()->setValue(1100);
    Find<QPushButton>("cmdOn")->click();
    for (int i = 0; i < 4; ++i) Block();
    EXPECT_LT(HeardAmplitude(1007.8125), 20.0) << "the lower sideband does not hear it";

    int told = 0;
    QObject::connect(window.get(), &ui::frmVorlix::TuningChanged, [&] { ++told; });
    window->SetSideband(Sideband::kUpper);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(window->sideband(), Sideband::kUpper);
    EXPECT_EQ(Tuning()->value(), 1108) << "the same carrier on the upper sideband";
    EXPECT_EQ(Tuning()->toolTip(),
              QString::fromUtf8("Carrier 14 205.953 kHz · hears 14 205.953 to 14 208.367 kHz"));
    EXPECT_EQ(window->ui::frmVorlix::TuningPosition(), kTuningMax - 1108);
    for (int i = 0; i < 4; ++i) Block();
    EXPECT_NEAR(HeardAmplitude(1007.8125), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);

    window->SetSideband(Sideband::kUpper);
    EXPECT_EQ(told, 1) << "no change, nothing told";
    window->SetSideband(Sideband::kLower);
    EXPECT_EQ(Tuning()->value(), 1100);
    EXPECT_EQ(told, 2);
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
    EXPECT_EQ(Tuning()->toolTip(),
              QString::fromUtf8("Carrier 7 052.953 kHz · hears 7 050.539 to 7 052.953 kHz"));
    EXPECT_EQ(DisplayTip(297), QString::fromUtf8("7 057.875 kHz"));
    EXPECT_EQ(DisplayTip(0), QString::fromUtf8("7 023.070 kHz"));

    window->SetDialFrequency(14200000);
    EXPECT_EQ(Tuning()->toolTip(),
              QString::fromUtf8("Carrier 14 205.953 kHz · hears 14 203.539 to 14 205.953 kHz"));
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
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - set).count());
    }
    EXPECT_EQ(Tuning()->toolTip(),
              QString::fromUtf8("Carrier 14 201.076 kHz · hears 14 198.662 to 14 201.076 kHz"));
    std::sort(latencies.begin(), latencies.end());
    std::printf("read-out followed the radio in %.0f to %.0f ms\n", latencies.front(), latencies.back());
    EXPECT_EQ(notices(), "");

    rigctld.Stop();
    ASSERT_TRUE(waitFor([&] { return !notices().isEmpty(); }));
    const QString stopped =
        "The radio (Hamlib NET rigctl at " + QString::fromStdString(rigctld.Port()) + ") stopped answering (";
    EXPECT_TRUE(notices().startsWith(stopped)) << notices().toStdString();
    EXPECT_TRUE(
        notices().endsWith(QString::fromUtf8("). The read-outs keep 14 195.123 kHz until it answers again.")))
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
