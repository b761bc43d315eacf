/*
 * Runs the vorlix-band executable as a child process and checks what it leaves behind. Each test
 * builds its command line through Band, which puts the executable's path first and returns the
 * exit code and standard error from RunProgram. The first two tests read the written WAV back and
 * measure tones at the frequencies the options name. The second also adds front-end faults to the
 * I/Q frames and measures how well the demodulator rejects their image. The third checks that
 * every listed refusal exits 1 or 2 with one line of error and touches no file, and the last
 * compares peak memory measured with fork, execv and wait4.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "receiver/dsp.h"
#include "device_node.h"
#include "run_program.h"
#include "support/signals.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using test::RunProgram;
using test::TempDir;

// Takes the arguments by value, so the path is inserted into a copy and callers pass only options
// and OUTPUT.
test::ProgramResult Band(std::vector<std::string> args) {
    args.insert(args.begin(), VORLIX_BAND_EXE);
    return RunProgram(args);
}

TEST(BandCli, WritesTheBandAsked) {
    TempDir dir;
    // 22050 samples at 22050 Hz make one second of a 700 Hz tone at half scale, which is why 48000
    // frames are expected after resampling.
    std::vector<float> voice(22050);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 700 * static_cast<double>(i) / 22050));
    test::WriteSound<float>(dir / "voice.wav", voice, 1, 22050, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    // Stations are given as OFFSET:SOURCE in Hz from the band's centre; the second one's source is
    // a 1500 Hz tone at -6 dB instead of a file, and the bare carrier is given no level.
    const std::vector<std::string> args{"--station",     "5000:" + (dir / "voice.wav"),
                                        "--station",     "-8000:tone=1500@-6",
                                        "--carrier",     "-3000",
                                        "--noise",       "-60",
                                        dir / "band.wav"};
    const auto result = Band(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const test::Sound band = test::ReadSound(dir / "band.wav");
    EXPECT_EQ(band.info.channels, 2);
    EXPECT_EQ(band.info.samplerate, 48000);
    EXPECT_EQ(band.info.frames, 48000) << "one second of voice, resampled to 48 kHz";
    EXPECT_EQ(band.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // The voice's 700 Hz below its carrier, the tone 1500 Hz below its own.
    const std::vector<double> left = test::Channel(band.samples, 0);
    // The voice's 700 Hz lands at 5000 - 700 = 4300 Hz and the tone at -8000 - 1500 = -9500 Hz,
    // where -6 dB is 10^(-6/20) ≈ 0.501 of full scale; the bare carrier is expected at 0.1 of full
    // scale, that is -20 dB.
    EXPECT_GT(test::ToneAmplitude(left, 4300), 0.1 * 32767);
    EXPECT_NEAR(test::ToneAmplitude(left, -9500), 0.5 * 32767, 0.02 * 32767);
    EXPECT_NEAR(test::ToneAmplitude(left, -3000), 0.1 * 32767, 0.01 * 32767);

    // A second run over the same output must give identical bytes, so the noise and every other
    // part of the band depend on the options alone.
    const std::string first = test::ReadBytes(dir / "band.wav");
    ASSERT_EQ(Band(args).exitCode, 0);
    EXPECT_EQ(test::ReadBytes(dir / "band.wav"), first) << "same options, same file";
}

// What a real front end and sound card do, as the receiver meets it: the
// offsets are added to each frame, mono is the I signal twice, and an
// imbalance lets a station through mirrored, as vorlix-demod hears it,
// until it is corrected.
TEST(BandCli, MakesTheFaultsOfAFrontEnd) {
    TempDir dir;
    // Twelve seconds let the demodulator settle before the one-second window it is measured in,
    // from 10 s to 11 s.
    const std::vector<std::string> band{"--station", "5953.125:tone=1000@-6", "--noise", "-70", "--duration",
                                        "12"};
    const auto write = [&](std::vector<std::string> faults, const std::string& name) {
        std::vector<std::string> args = band;
        args.insert(args.end(), faults.begin(), faults.end());
        args.push_back(dir / name);
        const auto result = Band(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return test::ReadSound(dir / name).samples;
    };
    const std::vector<int16_t> clean = write({}, "clean.wav");
    const std::vector<int16_t> offset = write({"--dc", "100,-50"}, "dc.wav");
    const std::vector<int16_t> mono = write({"--mono"}, "mono.wav");
    ASSERT_EQ(offset.size(), clean.size());
    ASSERT_EQ(mono.size(), clean.size());
    // Steps one frame at a time; exact equality holds because a -6 dB tone with -70 dB noise keeps
    // every sample far enough from full scale that a 100 or -50 offset is never clipped.
    for (size_t i = 0; i < clean.size(); i += 2) {
        ASSERT_EQ(offset[i], clean[i] + 100) << i;
        ASSERT_EQ(offset[i + 1], clean[i + 1] - 50) << i;
        ASSERT_EQ(mono[i], clean[i]) << i;
        ASSERT_EQ(mono[i + 1], clean[i]) << i;
    }

    write({"--imbalance", "1,3"}, "imbalance.wav");
    // The tone 1000 Hz below its carrier; its image heard at tuning 695
    // (carrier -3539.0625 Hz) as 1414.0625 Hz.
    const auto imageRejection = [&](std::vector<std::string> options) {
        const auto heard = [&](std::vector<std::string> tuning, const std::string& name) {
            std::vector<std::string> args{VORLIX_DEMOD_EXE};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), tuning.begin(), tuning.end());
            args.insert(args.end(), {dir / "imbalance.wav", dir / name});
            EXPECT_EQ(RunProgram(args).exitCode, 0);
            const std::vector<double> audio = test::Channel(test::ReadSound(dir / name).samples, 0);
            // Keeps 48000 samples, seconds 10 to 11 of the demodulated left channel.
            return std::vector<double>(audio.begin() + 10 * 48000, audio.begin() + 11 * 48000);
        };
        return 20 * std::log10(test::ToneAmplitude(heard({"--carrier", "5953.125"}, "tone.wav"), 1000) /
                               test::ToneAmplitude(heard({"--tune", "695"}, "image.wav"), 1414.0625));
    };
    // With g = 10^(1/20) ≈ 1.122 and φ = 3 degrees, the usual image ratio (1 + 2g cos φ + g²)/(1 −
    // 2g cos φ + g²) is about 4.50/0.018 ≈ 250, that is 24 dB; balancing, found by the demodulator
    // or given as 1,3, must push it past 70 dB.
    EXPECT_NEAR(imageRejection({}), 24.0, 0.2);
    EXPECT_GT(imageRejection({"--iq-balance"}), 70);
    EXPECT_GT(imageRejection({"--iq-balance=1,3"}), 70);
}

TEST(BandCli, RefusesWhatItCannotDo) {
    TempDir dir;
    // Every case names old.wav as OUTPUT, so these known bytes show that no refusal writes or
    // truncates it; notes.txt is text, not sound.
    test::WriteBytes(dir / "old.wav", "keep me");
    test::WriteBytes(dir / "notes.txt", "not a sound");
    // Damaged headers: a few frames that would last hours.
    test::WriteSound<int16_t>(dir / "slow.wav", std::vector<int16_t>(10000, 1000), 1, 1);
    test::WriteSound<int16_t>(dir / "slow3999.wav", std::vector<int16_t>(10000, 1000), 1, 3999);
    test::WriteSound<int16_t>(dir / "fast.wav", std::vector<int16_t>(3, 1000), 1, 1000000);
    // An OUTPUT that is no regular file; opening a FIFO for writing blocks until a reader appears,
    // and the test checks afterwards that it is still a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // May be empty, in which case the character-device case is left out below.
    const std::string device = test::DeviceNodeIn(dir.path());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::string out = dir / "old.wav";
    // Exit code 1 marks a source or output the program cannot use, 2 a bad command line; each
    // message only has to appear somewhere in standard error.
    const std::vector<Case> cases{
        {{"--station", "1000:" + (dir / "missing.wav"), out}, 1, dir / "missing.wav"},
        {{"--station", "1000:" + (dir / "notes.txt"), out}, 1, dir / "notes.txt"},
        {{"--station", "1000:" + dir.path().string(), out}, 1, dir.path().string() + ": is a directory"},
        {{"--station", "1000:" + out, out}, 2, "is also a station's source"},
        {{"--station", "30000:tone", out}, 2, "outside -24000..24000 Hz"},
        {{"--station", "1000", out}, 2, "needs HZ:SOURCE"},
        {{"--station", "1000:tone=5000", out}, 2, "at most 2400 Hz"},
        {{"--carrier", "abc", out}, 2, "must be a number"},
        {{"--carrier", "100@3", out}, 2, "above full scale"},
        {{"--station", "1000:" + (dir / "slow.wav"), out},
         1,
         dir / "slow.wav" + ": has a sample rate of 1 Hz; a voice needs at least 4000 Hz"},
        {{"--station", "1000:" + (dir / "slow3999.wav"), out}, 1, "has a sample rate of 3999 Hz"},
        {{"--station", "1000:" + (dir / "fast.wav"), out}, 1, "is too short to last one frame"},
        {{"--duration", "0", out}, 2, "--duration"},
        {{"--duration", "1e-9", out}, 2, "--duration 1e-9 is shorter than one frame"},
        {{"--noise", "1e-300", out}, 2, "--noise 1e-300 dB is above full scale"},
        {{""}, 2, "OUTPUT is an empty file name"},
        {{"--carrier", "100", dir / "fifo"},
         1,
         dir / "fifo" + ": is a FIFO, not a regular file; it is left alone"},
        {{"--volume", "3", out}, 2, "unknown option '--volume' (see vorlix-band --help)"},
        {{"--carrier", "100"}, 2, "one OUTPUT"},
        {{"--carrier", "100", dir / "no/such/dir/band.wav"}, 1, dir / "no/such/dir/band.wav"},
        {{"--imbalance", "1", out}, 2, "--imbalance takes two numbers A,B, not '1'"},
        {{"--imbalance", "21,0", out}, 2, "--imbalance takes at most 20 dB and 89 degrees either way"},
        {{"--imbalance", "0,90", out}, 2, "--imbalance takes at most 20 dB and 89 degrees either way"},
        {{"--dc", "5,x", out}, 2, "--dc must be a number, not 'x'"},
        {{"--dc", "40000,0", out}, 2, "--dc takes offsets of at most 32767 either way"},
    };
    std::vector<Case> all = cases;
    if (!device.empty())
        all.push_back(
            {{"--carrier", "100", device}, 1, device + ": is a character device, not a regular file"});
    // Listed once before the runs: after each refusal the directory must hold the same names, so
    // no temporary or half-written file stays behind.
    const std::vector<std::string> files = dir.List();
    for (const Case& c : all) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = Band(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Exactly one newline, so each refusal is a single line of error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(test::ReadBytes(out), "keep me");
        EXPECT_EQ(dir.List(), files);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_TRUE(device.empty() || std::filesystem::is_character_file(device));
}

// The peak resident memory of a vorlix-band run, in kB; -1 when it failed.
long PeakKb(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VORLIX_BAND_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // execv takes a null-terminated array of non-const pointers; these point into argv's strings,
    // which outlive the call.
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(raw[0], raw.data());
        // Reached only when execv fails; _exit skips the test framework's exit handlers in the
        // forked copy, and 127 is nonzero so the parent returns -1.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child; a failed fork or wait gives -1.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    // ru_maxrss is in kilobytes on Linux; a run that exits nonzero or dies by a signal counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// A long voice takes no more memory than the start of it does: it is read
// and worked out in pieces. Whole, this minute of voice took 50 MB more.
TEST(BandCli, AVoiceTakesMemoryForPiecesOnly) {
    TempDir dir;
    // Sixty seconds at 48000 Hz, the band's own rate, of a sine at 0.37 radians per sample and 0.3
    // of full scale.
    const std::vector<float> voice = [] {
        std::vector<float> v(60 * 48000);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(0.3 * std::sin(0.37 * static_cast<double>(i)));
        return v;
    }();
    test::WriteSound<float>(dir / "voice.wav", voice, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string station = "5000:" + (dir / "voice.wav");
    // Both runs read the same file; --duration 1 makes the band one second, while without it the
    // band lasts as long as the voice.
    const long start = PeakKb({"--station", station, "--duration", "1", dir / "start.wav"});
    const long whole = PeakKb({"--station", station, dir / "whole.wav"});
    ASSERT_GT(start, 0);
    ASSERT_GT(whole, 0);
    EXPECT_EQ(test::ReadSound(dir / "whole.wav").info.frames, 60 * 48000);
    // One float copy of the minute is 60 × 48000 × 4 = 11,520,000 bytes, 11250 kB, so the 12288 kB
    // bound leaves no room for the voice's complex signal held whole, which is twice that.
    EXPECT_LT(whole - start, 12 * 1024)
        << "the whole voice took " << whole << " kB, its first second " << start << " kB";
}

}  // namespace
}  // namespace vorlix
