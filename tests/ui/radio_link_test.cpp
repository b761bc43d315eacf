// The window following a radio that misbehaves, as a user meets it: the
// notice says what the radio does in words of its own, keeps one
// paragraph however often the link drops, and comes without delay when a
// radio is not there.
#include "ui/radio_link.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/sim/sim_sound.h"
#include "misbehaving_rigctld.h"
#include "rigctl_daemon.h"
#include "support/kept_blocks.h"
#include "ui/frm_vorlix.h"
#include "ui/notice_box.h"

namespace vorlix {
namespace {

using Mode = test::MisbehavingRigctld::Mode;

class RadioLinkTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<ui::frmVorlix>(ui::WindowPlatform{
            .createSoundRoot =
                [this](audio::EventPoster& poster) {
                    card = std::make_unique<audio::SimSoundCard>(poster, log);
                    return card->CreateRoot();
                },
            .endProgram = [] {},
        });
        ASSERT_TRUE(window->Form_Load());
        window->show();
    }
    void TearDown() override {
        link.reset();
        window.reset();
    }

    static bool WaitFor(const std::function<bool()>& done, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(5);
        return done();
    }
    ui::NoticeBox* Box() { return window->findChild<ui::NoticeBox*>("NoticeBox"); }
    QString Notices() {
        ui::NoticeBox* box = Box();
        return box != nullptr && box->isVisible() ? box->Notices() : QString();
    }
    void Follow(const std::string& port, int model = 2) {
        link = std::make_unique<ui::RadioLink>(*window, radio::RigSettings{.model = model, .port = port});
    }

    std::shared_ptr<audio::OperationLog> log = std::make_shared<audio::OperationLog>();
    std::unique_ptr<audio::SimSoundCard> card;
    std::unique_ptr<ui::frmVorlix> window;
    std::unique_ptr<ui::RadioLink> link;
};

// A radio that cannot tell its mode (its rigctld answers an error, as
// some do) is followed on its frequency alone, without a word, and the
// sideband stays as the user chose it.
TEST_F(RadioLinkTest, ARadioThatCannotTellItsModeIsFollowedOnItsFrequency) {
    test::MisbehavingRigctld server;
    window->SetSideband(Sideband::kUpper);
    Follow(server.Port());
    ASSERT_TRUE(WaitFor([&] { return window->DialFrequency() == 7053000; }));
    server.Answer(Mode::kAnswer, "14200000");
    ASSERT_TRUE(WaitFor([&] { return window->DialFrequency() == 14200000; }));
    EXPECT_EQ(window->sideband(), Sideband::kUpper);
    EXPECT_EQ(Notices(), "");
    EXPECT_EQ(server.ModeQuestions(), 1);
}

// What the radio answers is said as it is: an error reply as an error, a
// frequency no radio tunes as such, while the read-outs keep the last good
// frequency.
TEST_F(RadioLinkTest, WrongAnswersAreNamedAndTheLastFrequencyKept) {
    test::MisbehavingRigctld server;
    server.Answer(Mode::kAnswer, "RPRT -1");
    const QString radio = QString::fromStdString("The radio (Hamlib NET rigctl at " + server.Port() + ") ");
    Follow(server.Port());
    ASSERT_TRUE(WaitFor([&] { return !Notices().isEmpty(); }));
    EXPECT_EQ(Notices(), radio +
                             "answers with an error (Invalid parameter). The read-outs give offsets from the "
                             "front end's 0 Hz until it gives its frequency.");
    EXPECT_EQ(window->DialFrequency(), std::nullopt);

    server.Answer(Mode::kAnswer, "7053000");
    ASSERT_TRUE(WaitFor([&] { return window->DialFrequency() == 7053000; }));
    EXPECT_EQ(Notices(), radio + "answers, at 7 053.000 kHz.");
    for (const char* absurd : {"1e30", "-7000000", "nan"}) {
        SCOPED_TRACE(absurd);
        server.Answer(Mode::kAnswer, absurd);
        ASSERT_TRUE(WaitFor([&] { return Notices().contains("which no radio tunes"); }));
        EXPECT_TRUE(Notices().startsWith(radio + "answers ")) << Notices().toStdString();
        EXPECT_TRUE(
            Notices().contains(" Hz, which no radio tunes. The read-outs keep 7 053.000 kHz until it gives "
                               "its frequency."))
            << Notices().toStdString();
        EXPECT_EQ(window->DialFrequency(), 7053000);
        server.Answer(Mode::kAnswer, "7053000");
        ASSERT_TRUE(WaitFor([&] { return Notices().contains("answers again, at"); }));
    }
    EXPECT_FALSE(Notices().contains("\n\n")) << "one paragraph: " << Notices().toStdString();
}

// A link that keeps dropping out is told in one paragraph with a count:
// the box is no taller after five drops than after two.
TEST_F(RadioLinkTest, AFlappingRadioIsToldInOneParagraph) {
    test::MisbehavingRigctld server;
    Follow(server.Port());
    ASSERT_TRUE(WaitFor([&] { return window->DialFrequency() == 7053000; }));
    int heightAfterTwo = 0;
    for (int drop = 1; drop <= 5; ++drop) {
        SCOPED_TRACE(drop);
        server.Answer(Mode::kSilent);
        ASSERT_TRUE(WaitFor([&] { return Notices().contains("stopped answering"); }));
        server.Answer(Mode::kAnswer, "7053000");
        ASSERT_TRUE(WaitFor([&] { return Notices().contains("answers again, at"); }));
        if (drop == 2) heightAfterTwo = Box()->sizeHint().height();
    }
    const QString said = Notices();
    EXPECT_FALSE(said.contains("\n\n")) << "one paragraph: " << said.toStdString();
    EXPECT_TRUE(said.contains("answers again, at 7 053.000 kHz, after dropping out 5 times since "))
        << said.toStdString();
    EXPECT_LE(Box()->sizeHint().height(), heightAfterTwo + Box()->fontMetrics().lineSpacing());
}

// A serial radio that is not there keeps hamlib opening it for seconds:
// the window says at once that it does not answer yet, and what hamlib
// found in place of it.
TEST_F(RadioLinkTest, ARadioThatIsNotThereIsToldWithoutDelay) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    Follow(name, 3073);
    const QString radio = QString::fromStdString("The radio (Icom IC-7300 at " + std::string(name) + ") ");
    ASSERT_TRUE(WaitFor([&] { return !Notices().isEmpty(); }, 4)) << "within two timeouts and a reading";
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Notices(), radio +
                             "does not answer yet. The read-outs give offsets from the front end's 0 Hz until "
                             "it does.");
    ASSERT_TRUE(WaitFor([&] { return Notices().contains("(Communication timed out)"); }, 30));
    EXPECT_EQ(Notices(), radio +
                             "does not answer (Communication timed out). The read-outs give offsets from the "
                             "front end's 0 Hz until it does.");
    std::printf("said after %.2f s that the radio does not answer yet\n", first);
    link.reset();
    close(master);
    close(slave);
}

}  // namespace
}  // namespace vorlix
