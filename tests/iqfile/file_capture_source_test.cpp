#include "iqfile/file_capture_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/wav_files.h"

namespace vorlix {
namespace {

using testing::Each;
using testing::Eq;

// Frame i of a file: left and right told apart and never equal.
int16_t Left(int64_t i) { return static_cast<int16_t>(i % 20000 + 1); }
int16_t Right(int64_t i) { return static_cast<int16_t>(-(i % 20000) - 2); }

std::vector<int16_t> Numbered(int frames) {
    std::vector<int16_t> iq(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        iq[2 * i] = Left(i);
        iq[2 * i + 1] = Right(i);
    }
    return iq;
}

// Reads as the sound library would, in the runs it asks for, but only once
// the reader thread has the frames ready, so that the test is never behind.
std::vector<int16_t> ReadFrames(FileCaptureSource& source, size_t frames, size_t run) {
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0; done < frames; done += run) {
        const size_t n = std::min(run, frames - done);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (source.Available() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        source.Read(out.data() + 2 * done, n);
    }
    return out;
}

TEST(FileCaptureSourceTest, PlaysTheFileAgainFromTheBeginningAtItsEnd) {
    test::TempDir dir;
    constexpr int kFrames = 50001;  // not a multiple of any run
    for (const int format : {test::kWav16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                             SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
        SCOPED_TRACE(format);
        const std::string path = dir / ("band" + std::to_string(format));
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            std::vector<float> f;
            for (const int16_t s : Numbered(kFrames)) f.push_back(static_cast<float>(s) / 32768.0f);
            test::WriteSound<float>(path, f, 2, 48000, format);
        } else {
            test::WriteIq(path, Numbered(kFrames), format);
        }
        for (const bool swap : {false, true}) {
            FileCaptureSource source(path, swap);
            const size_t total = 3 * kFrames + 1234;
            const std::vector<int16_t> got = ReadFrames(source, total, 941);
            size_t wrong = 0;
            for (size_t i = 0; i < total; ++i) {
                const int64_t frame = static_cast<int64_t>(i % kFrames);
                const int16_t l = swap ? Right(frame) : Left(frame);
                const int16_t r = swap ? Left(frame) : Right(frame);
                if (got[2 * i] != l || got[2 * i + 1] != r) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << "swap " << swap;
            EXPECT_FALSE(source.Failed());
        }
    }
}

TEST(FileCaptureSourceTest, StartsAgainFromTheFileItOpenedEvenWhenRenamed) {
    test::TempDir dir;
    test::WriteIq(dir / "band.wav", Numbered(3000));
    FileCaptureSource source(dir / "band.wav", false);
    std::filesystem::rename(dir / "band.wav", dir / "moved.wav");
    test::WriteIq(dir / "band.wav", std::vector<int16_t>(2 * 3000, 7));
    const std::vector<int16_t> got = ReadFrames(source, 100000, 4096);
    EXPECT_EQ(got[2 * 99999], Left(99999 % 3000));
    EXPECT_EQ(got[2 * 99999 + 1], Right(99999 % 3000));
}

TEST(FileCaptureSourceTest, AFileThatCannotBeUsedIsRefusedWithItsNameAndTheReason) {
    test::TempDir dir;
    test::WriteSound<int16_t>(dir / "mono.wav", std::vector<int16_t>(100), 1);
    test::WriteSound<int16_t>(dir / "slow.wav", std::vector<int16_t>(200), 2, 44100);
    test::WriteIq(dir / "empty.wav", std::vector<int16_t>{});
    test::WriteBytes(dir / "text.wav", "not a sound file at all");
    struct Case {
        std::string name;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"missing.wav", "cannot read: No such file or directory"},
             {"mono.wav", "has 1 channel; I/Q needs 2 (left real, right imaginary)"},
             {"slow.wav", "has 44100 frames per second; the receiver needs 48000"},
             {"empty.wav", "holds no frames"},
             {"text.wav", "not a sound file libsndfile can read"},
             {"", "cannot read: Is a directory"},
         }) {
        const std::string path = dir / c.name;
        try {
            FileCaptureSource source(path, false);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), testing::StartsWith(path + ": " + c.message)) << c.name;
        }
    }
}


TEST(FileCaptureSourceTest, AReadErrorPartWayGivesSilenceFromThenOn) {
    test::TempDir dir;
    const std::string path = dir / "band.flac";
    constexpr int kFrames = 200000;
    // Noise, so that the data is not compressed away.
    std::vector<int16_t> noise(2 * kFrames);
    std::mt19937 random(1);
    for (int16_t& s : noise) s = static_cast<int16_t>(static_cast<int>(random() % 20000) - 10000);
    test::WriteIq(path, noise, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Garbage in the middle of the compressed data: the decoder loses sync.
    std::string bytes = test::ReadBytes(path);
    for (size_t i = bytes.size() * 6 / 10; i < bytes.size() * 7 / 10; ++i) {
        bytes[i] = static_cast<char>(i * 37);
    }
    test::WriteBytes(path, bytes);

    FileCaptureSource source(path, false);
    const std::vector<int16_t> start = ReadFrames(source, 10000, 4096);
    EXPECT_EQ(start, std::vector<int16_t>(noise.begin(), noise.begin() + 2 * 10000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int16_t> block(2 * 4096);
    while (!(source.Failed() && source.Available() == 0) && std::chrono::steady_clock::now() < until) {
        source.Read(block.data(), 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(source.Failed());
    std::fill(block.begin(), block.end(), int16_t{5});
    source.Read(block.data(), 4096);
    EXPECT_THAT(block, Each(Eq(0)));
}

}  // namespace
}  // namespace vorlix
