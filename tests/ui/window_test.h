// The window in-process with the simulated card: what every window test
// starts from.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sim/sim_sound.h"
#include "receiver/spectrum_display.h"
#include "support/signals.h"
#include "ui/frm_vorlix.h"
#include "ui/picture_box.h"

namespace vorlix {

// A complex tone on bin b below 0 Hz (b bins of 11.71875 Hz): in the
// half-swapped spectrum it sits at index 2048 + b.
inline audio::SimSoundCard::Signal ToneBelowZero(int bins) {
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
            .playbackTap = played,
            .swapIq = swapIq,
            .usb = usb,
            .loHz = loHz,
            .frontEnd = frontEnd,
            .listening = listening,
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
    void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton, {}, QPoint(30, 10)); }

    bool swapIq = false;
    bool usb = false;
    std::optional<double> loHz;
    audio::CaptureTap* tap = nullptr;
    audio::PlaybackTap* played = nullptr;
    FrontEndOptions frontEnd;
    ListeningOptions listening;
    std::shared_ptr<audio::OperationLog> log = std::make_shared<audio::OperationLog>();
    std::unique_ptr<audio::SimSoundCard> card;  // made by the window's Load
    int programEnds = 0;
    std::unique_ptr<CountingWindow> window;  // goes before the card
};

}  // namespace vorlix
