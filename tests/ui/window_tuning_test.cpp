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

    // Near the ends the slider stops at its end, and the window says so;
    // beside the bars, on the frame, a click tunes nothing; the left
    // button still only clears. On the upper sideband, as the last row.
    Start();
    std::vector<QString> said;
    QObject::connect(window.get(), &ui::frmVorlix::StatusSaid,
                     [&](const QString& text) { said.push_back(text); });
    Click(Qt::RightButton, 2);
    EXPECT_EQ(Tuning()->value(), 0);
    Click(Qt::RightButton, 405);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    EXPECT_EQ(said, (std::vector<QString>{"Beyond the tuning range: tuned to its end (carrier -20016 Hz)",
                                          "Beyond the tuning range: tuned to its end (carrier 19828 Hz)"}));
    Click(Qt::RightButton, 410);
    Click(Qt::RightButton, -1);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    Click(Qt::LeftButton, 100);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    Click(Qt::RightButton, 200);
    EXPECT_EQ(Tuning()->value(), 5 * 200 - 213);
    EXPECT_EQ(said.size(), 2u) << "within the range, nothing to say";
}

// Up is more on every control: the wheel turned up (away from the user),
// PageUp, Up and Right raise the frequency or the gain; their
// counterparts lower it. The wheel over the display, and Ctrl with an
// arrow on the tuning slider, move the carrier by 43 steps; the wheel over
// a slider and the page keys by the sliders' one step.
TEST_F(ReadoutTest, UpIsMoreOnEveryControl) {
    Start();
    const auto wheel = [&](QWidget* over, int eighths) {
        const QPointF at(over->width() / 2, over->height() / 2);
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &event);
    };
    struct Row {
        const char* target;  // under the pointer, or with the focus
        int eighths;         // the wheel turned, in eighths of a degree; 0: the key
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* slider;  // the one that moves
        int change;
    };
    const Row rows[] = {
        {"Picture1", 120, {}, {}, "HScroll2", 43},
        {"Picture1", -240, {}, {}, "HScroll2", -86},
        {"HScroll2", 120, {}, {}, "HScroll2", 1},
        {"HScroll2", -120, {}, {}, "HScroll2", -1},
        {"HScroll1", 120, {}, {}, "HScroll1", 1},
        {"HScroll1", -120, {}, {}, "HScroll1", -1},
        {"HScroll2", 0, Qt::Key_PageUp, {}, "HScroll2", 1},
        {"HScroll2", 0, Qt::Key_PageDown, {}, "HScroll2", -1},
        {"HScroll2", 0, Qt::Key_Up, {}, "HScroll2", 1},
        {"HScroll2", 0, Qt::Key_Down, {}, "HScroll2", -1},
        {"HScroll2", 0, Qt::Key_Right, {}, "HScroll2", 1},
        {"HScroll2", 0, Qt::Key_Left, {}, "HScroll2", -1},
        {"HScroll2", 0, Qt::Key_Up, Qt::ControlModifier, "HScroll2", 43},
        {"HScroll2", 0, Qt::Key_Down, Qt::ControlModifier, "HScroll2", -43},
        {"HScroll2", 0, Qt::Key_Right, Qt::ControlModifier, "HScroll2", 43},
        {"HScroll2", 0, Qt::Key_Left, Qt::ControlModifier, "HScroll2", -43},
        {"HScroll2", 0, Qt::Key_PageUp, Qt::ControlModifier, "HScroll2", 1},
        {"HScroll1", 0, Qt::Key_PageUp, {}, "HScroll1", 1},
        {"HScroll1", 0, Qt::Key_PageDown, {}, "HScroll1", -1},
        {"HScroll1", 0, Qt::Key_Up, {}, "HScroll1", 1},
        {"HScroll1", 0, Qt::Key_Down, {}, "HScroll1", -1},
        {"HScroll1", 0, Qt::Key_Right, Qt::ControlModifier, "HScroll1", 1},
    };
    for (const Row& r : rows) {
        auto* target = Find<QWidget>(r.target);
        auto* slider = Find<QScrollBar>(r.slider);
        const int from = std::min(slider->maximum() / 2, 846);
        slider->setValue(from);
        if (r.eighths != 0) {
            wheel(target, r.eighths);
        } else {
            target->setFocus();
            QTest::keyClick(target, r.key, r.modifiers);
        }
        EXPECT_EQ(slider->value(), from + r.change) << r.target << " " << r.eighths << " " << r.key;
    }
    // A touchpad's small steps add up to a notch.
    Tuning()->setValue(846);
    for (int i = 0; i < 3; ++i) wheel(Find<QWidget>("Picture1"), 40);
    EXPECT_EQ(Tuning()->value(), 846 + 43);

    // The wheel over the display stops at the range's end and says so, as
    // a click beyond it does.
    std::vector<QString> said;
    QObject::connect(window.get(), &ui::frmVorlix::StatusSaid,
                     [&](const QString& text) { said.push_back(text); });
    Tuning()->setValue(kTuningMax - 10);
    wheel(Find<QWidget>("Picture1"), 120);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    EXPECT_EQ(said, std::vector<QString>{"Beyond the tuning range: tuned to its end (carrier 20016 Hz)"});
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

// Amplitude of `hz` in a block written to the output, whose two channels
// are equal.
double BlockAmplitude(const std::vector<int16_t>& block, double hz) {
    std::vector<double> left;
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        EXPECT_EQ(block[i], block[i + 1]);
        left.push_back(block[i]);
    }
    return test::ToneAmplitude(left, hz);
}

// The key S switches the sideband while streaming, whichever control has
// the focus: of two stations either side of the carrier, the other one is
// heard from the first block after the key, the output ring plays on without a
// restart, and no block goes missing. Where the carrier lies beyond the
// other sideband's range, the slider goes to its end and the window says
// so.
TEST_F(ReadoutTest, TheSidebandKeySwitchesWhileStreaming) {
    test::KeptPlayed output;
    played = &output;
    Start();
    std::vector<QString> said;
    QObject::connect(window.get(), &ui::frmVorlix::StatusSaid,
                     [&](const QString& text) { said.push_back(text); });
    // A station heard at 1500 Hz on the lower sideband, another at 1007.8 Hz
    // on the upper.
    const double carrier = CarrierHz(1100);
    card->SetCaptureSignal([carrier](int64_t frame) {
        const auto [i1, q1] = test::ComplexToneFrame(carrier - 1500, 6000, frame);
        const auto [i2, q2] = test::ComplexToneFrame(carrier + 1007.8125, 6000, frame);
        return std::pair{static_cast<int16_t>(i1 + i2), static_cast<int16_t>(q1 + q2)};
    });
    Tuning()->setValue(1100);
    Find<QPushButton>("cmdOn")->click();
    for (int i = 0; i < 4; ++i) Block();
    const double full = 6000.0 / 32768 * 10000 * std::sqrt(2.0);
    ASSERT_EQ(output.blocks.size(), 4u);
    EXPECT_NEAR(BlockAmplitude(output.blocks.back(), 1500), full, 0.05 * full);
    EXPECT_LT(BlockAmplitude(output.blocks.back(), 1007.8125), 20.0);

    struct Switch {
        const char* focus;
        Sideband to;
        int position;
        double heardHz, silentHz;
    };
    for (const Switch& w : {Switch{"HScroll2", Sideband::kUpper, 1108, 1007.8125, 1500},
                            Switch{"cmdOff", Sideband::kLower, 1100, 1500, 1007.8125}}) {
        SCOPED_TRACE(w.focus);
        Find<QWidget>(w.focus)->setFocus();
        const size_t before = output.blocks.size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
        EXPECT_EQ(window->sideband(), w.to);
        EXPECT_EQ(Tuning()->value(), w.position) << "the same carrier";
        for (int i = 0; i < 3; ++i) Block();
        ASSERT_EQ(output.blocks.size(), before + 3) << "a block written for every block captured";
        for (size_t b = before; b < output.blocks.size(); ++b) {
            EXPECT_NEAR(BlockAmplitude(output.blocks[b], w.heardHz), full, 0.05 * full) << b - before + 1;
            EXPECT_LT(BlockAmplitude(output.blocks[b], w.silentHz), 20.0) << b - before + 1;
        }
    }
    EXPECT_EQ(log->Count("OutputBuffer.SetCurrentPosition"), 1u) << "playback started once, never again";
    EXPECT_TRUE(said.empty());

    // The key held down: the repeats that follow the press switch nothing.
    QTest::keyPress(window.get(), Qt::Key_S);
    for (int i = 0; i < 3; ++i)
        qt_sendShortcutOverrideEvent(window.get(), 0, Qt::Key_S, {}, "s", /*autorep=*/true);
    QTest::keyRelease(window.get(), Qt::Key_S);
    EXPECT_EQ(window->sideband(), Sideband::kUpper);
    QTest::keyClick(window.get(), Qt::Key_S);

    // At the ends: the lower sideband's highest carrier lies beyond the
    // upper's, and the upper's lowest beyond the lower's.
    Tuning()->setValue(kTuningMax);
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_EQ(Tuning()->value(), kTuningMax);
    Tuning()->setValue(0);
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_EQ(window->sideband(), Sideband::kLower);
    EXPECT_EQ(Tuning()->value(), 0);
    EXPECT_EQ(said, (std::vector<QString>{"Beyond the tuning range: tuned to its end (carrier 19828 Hz)",
                                          "Beyond the tuning range: tuned to its end (carrier -19828 Hz)"}));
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
    ASSERT_TRUE(rigctld.SetMode("LSB")) << rigctld.Log();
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

// With a real rigctld, the radio's mode sets the sideband: USB and its
// data variant the upper, LSB and its data variant the lower, heard within
// two blocks of the window taking it; another mode is named once, in one
// paragraph that the next mode replaces, and leaves the sideband as it is.
TEST_F(ReadoutTest, TheSidebandFollowsTheRadiosMode) {
    const std::string missing = test::RigctlDaemon::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::TempDir dir;
    test::RigctlDaemon rigctld(dir.path());
    ASSERT_TRUE(rigctld.Start()) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetFrequency(14200000)) << rigctld.Log();
    ASSERT_TRUE(rigctld.SetMode("LSB")) << rigctld.Log();
    test::KeptPlayed output;
    played = &output;
    Start();
    const auto waitFor = [](const std::function<bool()>& done, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(1);
        return done();
    };
    const auto notices = [&] {
        auto* box = window->findChild<ui::NoticeBox*>("NoticeBox");
        return box != nullptr && box->isVisible() ? box->Notices() : QString();
    };
    // A station on the upper sideband of the carrier.
    card->SetCaptureSignal(ToneAt(CarrierHz(1100) + 1007.8125, 8000));
    Tuning()->setValue(1100);
    Find<QPushButton>("cmdOn")->click();
    ui::RadioLink link(*window, {.model = 2, .port = rigctld.Port()});
    ASSERT_TRUE(waitFor([&] { return window->DialFrequency() == 14200000; })) << rigctld.Log();
    EXPECT_EQ(window->sideband(), Sideband::kLower);
    for (int i = 0; i < 4; ++i) Block();
    const auto written = [&] { return BlockAmplitude(output.blocks.back(), 1007.8125); };
    EXPECT_LT(written(), 20.0);

    const auto switchTo = [&](const char* mode, Sideband sideband) {
        ASSERT_TRUE(rigctld.SetMode(mode)) << rigctld.Log();
        const auto set = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return window->sideband() == sideband; })) << mode;
        std::printf("%s: the window took it %.0f ms after rigctl set it\n", mode,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - set).count());
    };
    switchTo("USB", Sideband::kUpper);
    EXPECT_EQ(Tuning()->value(), 1108) << "the carrier kept";
    for (int i = 0; i < 2; ++i) Block();
    EXPECT_NEAR(written(), 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
    switchTo("PKTLSB", Sideband::kLower);
    for (int i = 0; i < 2; ++i) Block();
    EXPECT_LT(written(), 20.0);
    EXPECT_EQ(notices(), "");

    const QString radio =
        "The radio (Hamlib NET rigctl at " + QString::fromStdString(rigctld.Port()) + ") is in ";
    ASSERT_TRUE(rigctld.SetMode("CW", 500)) << rigctld.Log();
    ASSERT_TRUE(waitFor([&] { return !notices().isEmpty(); }));
    EXPECT_EQ(notices(), radio + "CW, which is no sideband: the receiver goes on hearing the lower sideband.");
    QTest::qWait(1000);
    EXPECT_EQ(notices().count(radio), 1) << "said once";
    ASSERT_TRUE(rigctld.SetMode("AM", 6000)) << rigctld.Log();
    ASSERT_TRUE(waitFor([&] { return notices().contains(radio + "AM"); }));
    EXPECT_EQ(notices().count(radio), 1) << "in place of the last";
    EXPECT_EQ(window->sideband(), Sideband::kLower);
    switchTo("PKTUSB", Sideband::kUpper);
    EXPECT_EQ(notices(), radio + "PKTUSB: the receiver hears the upper sideband.") << "no mode the radio left";
    switchTo("LSB", Sideband::kLower);
    EXPECT_EQ(notices(), radio + "PKTUSB: the receiver hears the upper sideband.")
        << "a sideband tells nothing";
}

}  // namespace
}  // namespace vorlix
