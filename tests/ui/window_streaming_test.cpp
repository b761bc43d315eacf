// On and Off, the blocks and notices while streaming, closing the window,
// and a start whose devices cannot be opened.

#include "window_test.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>
#include <functional>

namespace vorlix {
namespace {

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
        return std::find_if(e.begin(), e.end(), [&](const std::string& x) { return x.starts_with(prefix); }) -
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
        EXPECT_EQ(seen[0].text, "Unable to start DirectSound. Check proper sound card installation") << what;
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
