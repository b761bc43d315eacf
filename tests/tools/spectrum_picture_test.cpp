/*
 * Checks that the PNG written by --spectrum matches, pixel for pixel, the display the window would
 * show after the last block. The program runs as a separate process on a two-tone recording. The
 * same samples then go block by block through DSP into a DrawingHost, which draws each spectrum
 * onto its canvas, and the two pictures are compared. A second test checks how the program fails
 * when an output name clashes with another file or the input is missing, and that only the input
 * is left in the directory afterwards.
 */
#include <QImage>
#include <gtest/gtest.h>

#include <memory>

#include "receiver/dsp.h"
#include "receiver/sideband.h"
#include "receiver/spectrum_display.h"
#include "run_program.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

// Draws the display the way the window would for these blocks.
class DrawingHost : public test::FakeDspHost {
public:
    // Called for each spectrum the chain produces; every call draws into the one shared canvas,
    // mirrored when the test runs with --usb.
    void SpectrumReady(std::span<const float, kTransformSize> re1) override {
        DrawSpectrum(re1, canvas, mirrored);
    }
    GrayCanvas canvas;
    bool mirrored = false;
};

// With --usb too: the display of the mirrored band the chain runs on, drawn
// the other way round.
class SpectrumPicture : public testing::TestWithParam<bool> {};

TEST_P(SpectrumPicture, IsTheDisplayAfterTheLastBlock) {
    const bool usb = GetParam();
    test::TempDir dir;
    // Two tones that move nothing but the display, three blocks and a bit.
    std::vector<int16_t> iq = test::ComplexTone(-7000, 9000, 7000);
    const std::vector<int16_t> second = test::ComplexTone(3000, 3000, 7000);
    // Adds the second tone sample by sample; both calls asked for the same length, so the indices
    // line up.
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = static_cast<int16_t>(iq[i] + second[i]);
    test::WriteIq(dir / "in.wav", iq);

    std::vector<std::string> command = {VORLIX_DEMOD_EXE, "--spectrum", dir / "display.png", dir / "in.wav",
                                        dir / "out.wav"};
    // --usb goes straight after the program name, ahead of the other options.
    if (usb) command.insert(command.begin() + 1, "--usb");
    const auto result = test::RunProgram(command);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    auto state = std::make_unique<ReceiverState>();
    DrawingHost host;
    host.mirrored = usb;
    // The program's slider starts at 0; on the mirrored band the chain hears that as position
    // kTuningMax, so the reference uses the same.
    host.tuning = usb ? kTuningMax : 0;
    // Mirrors the samples in place, so the reference chain hears the band as the program's chain
    // does under --usb.
    if (usb) MirrorBand(iq);
    for (size_t first = 0; first < iq.size(); first += kBlockSamples) {
        // The last block is partial; clearing the buffer first pads its tail with zeros instead of
        // the previous block's samples.
        state->inSamples.fill(0);
        std::copy_n(iq.begin() + static_cast<long>(first), std::min<size_t>(kBlockSamples, iq.size() - first),
                    state->inSamples.begin());
        DSP(*state, host);
    }

    const QImage picture(QString::fromStdString(dir / "display.png"));
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.width(), kDisplayWidth);
    ASSERT_EQ(picture.height(), kDisplayHeight);
    int black = 0;
    for (int y = 0; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            // Each pixel must match exactly; the failing coordinate is printed.
            ASSERT_EQ(qGray(picture.pixel(x, y)), host.canvas.at(x, y)) << x << "," << y;
            black += host.canvas.at(x, y) == GrayCanvas::kBlack;
        }
    }
    EXPECT_GT(black, 2000) << "the tones and the ticks are drawn";
    // The stronger tone, at -7000 Hz, stands left of the middle either way.
    EXPECT_EQ(host.canvas.at(usb ? 145 : 144, 10), GrayCanvas::kBlack);
}

INSTANTIATE_TEST_SUITE_P(Sidebands, SpectrumPicture, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Usb" : "Lsb"; });

TEST(SpectrumPictureFailure, FailuresLeaveNoPicture) {
    test::TempDir dir;
    test::WriteIq(dir / "in.wav", test::ComplexTone(1000, 9000, 3000));
    // The picture is given the audio OUTPUT's name, which is refused with status 2.
    const auto same =
        test::RunProgram({VORLIX_DEMOD_EXE, "--spectrum", dir / "out.wav", dir / "in.wav", dir / "out.wav"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("both the audio and the spectrum"), std::string::npos) << same.err;
    // The picture is given the input's name, also status 2.
    const auto input =
        test::RunProgram({VORLIX_DEMOD_EXE, "--spectrum", dir / "in.wav", dir / "in.wav", dir / "out.wav"});
    EXPECT_EQ(input.exitCode, 2);
    EXPECT_NE(input.err.find("is the input file"), std::string::npos) << input.err;
    // A missing input is status 1.
    const auto missing =
        test::RunProgram({VORLIX_DEMOD_EXE, "--spectrum", dir / "d.png", dir / "none.wav", dir / "out.wav"});
    EXPECT_EQ(missing.exitCode, 1);
    // None of the three runs leaves a picture, an output or a temporary file.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

}  // namespace
}  // namespace vorlix
