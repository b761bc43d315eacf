#include "headless/demod_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "receiver/dsp.h"
#include "support/recording_messages.h"
#include "support/signals.h"
#include "support/wav_files.h"
#include "tools/reference_demod.h"
#include "headless/terminal_progress.h"

namespace vorlix::tools {
namespace {

using test::ReadSound;
using test::WriteIq;

std::vector<int16_t> RandomIq(int frames, unsigned seed, int amplitude = 12000) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-amplitude, amplitude);
    std::vector<int16_t> iq(2 * static_cast<size_t>(frames));
    for (int16_t& s : iq) s = static_cast<int16_t>(sample(rng));
    return iq;
}

class DemodFileTest : public testing::Test {
protected:
    test::Sound Demodulate(const std::string& input, int16_t tuning,
                           std::optional<double> gain = std::nullopt) {
        const std::string output = dir / "out.wav";
        headless::DemodulateFile({input, output, tuning, gain, ""}, messages, nullptr);
        return ReadSound(output);
    }

    test::TempDir dir;
    test::RecordingMessages messages;
};

// A tone a Hz below the carrier comes out as a tone of a Hz on both
// channels, with the input's frame count, partial last block included.
TEST_F(DemodFileTest, ToneBelowTheCarrierIsHeard) {
    const int16_t tuning = 900;
    const double audioHz = 25 * 23.4375;  // whole periods in one block
    WriteIq(dir / "in.wav", test::ComplexTone(CarrierHz(tuning) - audioHz, 8000, 5000));

    const test::Sound out = Demodulate(dir / "in.wav", tuning);

    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(out.info.channels, 2);
    EXPECT_EQ(out.info.samplerate, 48000);
    ASSERT_EQ(out.info.frames, 5000);
    EXPECT_EQ(test::Channel(out.samples, 0), test::Channel(out.samples, 1));
    // Second block, whole and past the start-up of the first.
    const std::vector<double> left = test::Channel(out.samples, 0);
    const std::vector<double> block(left.begin() + kBlockFrames, left.begin() + 2 * kBlockFrames);
    const double heard = test::ToneAmplitude(block, audioHz);
    EXPECT_NEAR(heard, 8000.0 / 32768 * 10000 * std::sqrt(2.0), 0.05 * 3452);
    EXPECT_GT(heard, 1.3 * test::Rms(block));
    EXPECT_TRUE(messages.shown.empty());
}

// The file path adds nothing: the output is, bit for bit, what the chain
// gives block by block, for any length.
TEST_F(DemodFileTest, OutputIsTheChainsOwnBitForBit) {
    for (const int frames :
         {0, 1, kBlockFrames, 3 * kBlockFrames + 1000, 40 * kBlockFrames + 7, 300 * kBlockFrames + 5}) {
        SCOPED_TRACE(frames);
        const std::vector<int16_t> iq = RandomIq(frames, static_cast<unsigned>(frames));
        WriteIq(dir / "in.wav", iq);
        const double gain = 3.0;
        const test::Sound out = Demodulate(dir / "in.wav", 1234, gain);
        EXPECT_EQ(out.info.frames, frames);
        EXPECT_EQ(out.samples, test::ReferenceDemod(iq, 1234, gain));
    }
}

// Other formats reach the chain as the same 16-bit samples: FLAC as it is,
// floats scaled by 32768 so that a 16-bit recording turned into floats
// comes back unchanged; beyond full scale they clip.
TEST_F(DemodFileTest, FlacAndFloatInputsGiveTheSameSamples) {
    std::vector<int16_t> iq = RandomIq(3000, 7, 32767);
    iq[0] = 32767;
    iq[1] = -32768;
    iq[2] = 32767;
    const std::vector<int16_t> expected = test::ReferenceDemod(iq, 300);

    WriteIq(dir / "in.flac", iq, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(Demodulate(dir / "in.flac", 300).samples, expected);

    std::vector<float> floats(iq.size());
    for (size_t i = 0; i < iq.size(); ++i) floats[i] = static_cast<float>(iq[i] / 32768.0);
    floats[0] = 1.0f;  // full scale clips to 32767
    floats[2] = 4.0f;  // and so does anything beyond it
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(format);
        test::WriteSound<float>(dir / "in-float.wav", floats, 2, 48000, format);
        EXPECT_EQ(Demodulate(dir / "in-float.wav", 300).samples, expected);
    }
}

// Only inputs longer than a minute are worth a percentage; it ends at 100
// on a line of its own.
TEST(TerminalProgressTest, ShowsPercentagesOnlyForLongInputs) {
    const auto shown = [](int64_t total, std::initializer_list<int64_t> steps) {
        std::FILE* file = std::tmpfile();
        {
            headless::TerminalProgress progress(file);
            for (const int64_t done : steps) progress.Update(done, total);
        }
        std::string text(static_cast<size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        return text;
    };
    const int64_t minute = 60 * 48000;
    EXPECT_EQ(shown(minute, {minute / 2, minute}), "");
    EXPECT_EQ(shown(-1, {minute, 2 * minute}), "");
    EXPECT_EQ(shown(4 * minute, {minute, minute + 1, 4 * minute}),
              "\rvorlix-demod:  25%\rvorlix-demod: 100%\n");
}

}  // namespace
}  // namespace vorlix::tools
