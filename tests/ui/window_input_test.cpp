// The input as the window takes it: swapped channels, and the checks and
// corrections of the front end.

#include "window_test.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

namespace vorlix {
namespace {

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
