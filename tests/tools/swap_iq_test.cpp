// vorlix-demod --swap-iq as a user runs it: on a recording wired Q-left, it
// must give exactly what the plain run gives on the same recording with its
// channels exchanged, the display's picture included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "receiver/dsp.h"
#include "support/signals.h"
#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

using test::ProgramResult;
using test::ReadBytes;
using test::RunProgram;

const std::string kExe = VORLIX_DEMOD_EXE;

std::vector<int16_t> Exchanged(std::vector<int16_t> iq) {
    for (size_t i = 0; i + 1 < iq.size(); i += 2) std::swap(iq[i], iq[i + 1]);
    return iq;
}

// Writes 16-bit samples in `format`, as floats scaled to full scale when
// the format holds floats.
void Write(const std::string& path, const std::vector<int16_t>& iq, int format) {
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) return test::WriteIq(path, iq, format);
    std::vector<float> f(iq.size());
    for (size_t i = 0; i < iq.size(); ++i) f[i] = static_cast<float>(iq[i] / 32768.0);
    test::WriteSound<float>(path, f, 2, 48000, format);
}

TEST(SwapIq, OutputEqualsThePlainRunOnTheSwappedFileBitForBit) {
    // Heard as 700 Hz at tuning 1100; the last block is a partial one.
    const std::vector<int16_t> iq = test::ComplexTone(CarrierHz(1100) - 700, 6000, 3 * kBlockFrames + 500);
    const std::vector<std::string> tune = {"--tune", "1100", "--gain", "20"};
    for (const int format :
         {test::kWav16, SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        Write(dir / "qi.wav", Exchanged(iq), format);
        Write(dir / "iq.wav", iq, format);

        const auto run = [&](std::vector<std::string> args, const std::string& name) {
            std::vector<std::string> argv = {kExe};
            argv.insert(argv.end(), tune.begin(), tune.end());
            argv.insert(argv.end(), args.begin(), args.end());
            argv.insert(argv.end(), {"--spectrum", dir / (name + ".png"), dir / (name + ".wav")});
            const ProgramResult r = RunProgram(argv);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return ReadBytes(dir / (name + ".wav")) + ReadBytes(dir / (name + ".png"));
        };
        const std::string swapped = run({"--swap-iq", dir / "qi.wav"}, "swapped");
        EXPECT_EQ(swapped, run({dir / "iq.wav"}, "plain"));
        // The option does exchange them: without it the tone is not heard.
        EXPECT_NE(swapped, run({dir / "qi.wav"}, "unswapped"));
    }
}

TEST(SwapIq, TakesNoValue) {
    test::TempDir dir;
    for (const char* wrong : {"--swap-iq=yes", "--swap-iq"}) {
        const ProgramResult r = RunProgram({kExe, "--swap-iq", wrong, dir / "in.wav", dir / "out.wav"});
        EXPECT_EQ(r.exitCode, 2) << wrong;
        EXPECT_NE(r.err.find("--swap-iq"), std::string::npos) << r.err;
        EXPECT_EQ(dir.List(), std::vector<std::string>{}) << wrong;
    }
}

}  // namespace
}  // namespace vorlix
