/*
 * Exercises FileCaptureSource, which is built from a path, a channel-swap flag and an optional
 * callback for messages, and hands out interleaved 16-bit I/Q frames through Available and Read
 * while Failed reports when it has gone quiet. Each test writes a file of numbered frames, reads
 * it back in runs that wait for Available, and checks the frames against the numbering. Together
 * the tests cover playing the file again from its start at each end, swapping the channels,
 * opening a short file only once, keeping to the file first opened after a rename, refusing
 * unusable files with a reason, and giving silence after a read error or a change to the file.
 */
#include "iqfile/file_capture_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "support/wav_files.h"

namespace vorlix {
namespace {

using testing::Each;
using testing::EndsWith;
using testing::Eq;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Longer than what plays from memory: read from the disk, and again from
// its beginning at its end.
constexpr int kStreamedFrames = static_cast<int>(iqfile::FileCaptureSource::kInMemoryFrames) + 1001;

// Frame i of a file: left and right told apart and never equal.
int16_t Left(int64_t i) { return static_cast<int16_t>(i % 20000 + 1); }
// Left runs 1..20000 and Right runs -2..-20001, so neither is ever zero and they never equal each
// other; frame 0 gives (1, -2) and frame 20000 gives (1, -2) again, since the pattern repeats
// every 20000 frames.
int16_t Right(int64_t i) { return static_cast<int16_t>(-(i % 20000) - 2); }

// Interleaved left then right, 2 * frames samples in all.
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
std::vector<int16_t> ReadFrames(iqfile::FileCaptureSource& source, size_t frames, size_t run) {
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0; done < frames; done += run) {
        // The last run is the remainder: 10000 frames in runs of 4096 read 4096, 4096, then 1808.
        const size_t n = std::min(run, frames - done);
        // Each run waits at most 20 s; after that Read is called anyway, so a stalled source fails
        // the checks instead of hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (source.Available() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        source.Read(out.data() + 2 * done, n);
    }
    return out;
}

// Every frame in order, again and again, whether the file plays from memory
// or from the disk.
TEST(FileCaptureSourceTest, PlaysTheFileAgainFromTheBeginningAtItsEnd) {
    test::TempDir dir;
    struct Case {
        int frames;
        int format;
    };
    // 50001 frames in three encodings, a single frame, and kStreamedFrames, which is 1001 past
    // what plays from memory, so the disk path is used too.
    for (const Case& c : {Case{50001, test::kWav16}, Case{50001, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          Case{50001, SF_FORMAT_WAV | SF_FORMAT_FLOAT}, Case{1, test::kWav16},
                          Case{kStreamedFrames, test::kWav16}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, format " << c.format);
        const std::string path = dir / ("band" + std::to_string(c.format) + "-" + std::to_string(c.frames));
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            std::vector<float> f;
            // The float file holds each numbered sample divided by 32768, and the check below
            // expects the same int16 values back.
            for (const int16_t s : Numbered(c.frames)) f.push_back(static_cast<float>(s) / 32768.0f);
            test::WriteSound<float>(path, f, 2, 48000, c.format);
        } else {
            test::WriteIq(path, Numbered(c.frames), c.format);
        }
        for (const bool swap : {false, true}) {
            iqfile::FileCaptureSource source(path, swap);
            // Two full passes plus 100000 frames, so the reading wraps at least twice; a one-frame
            // file gives 100002 frames.
            const size_t total = 2 * static_cast<size_t>(c.frames) + 100000;
            // A run of 941 frames does not divide 50001 (53 runs leave 128), so runs cross the
            // file's end at shifting offsets.
            const std::vector<int16_t> got = ReadFrames(source, total, 941);
            size_t wrong = 0;
            for (size_t i = 0; i < total; ++i) {
                // Read frame i is file frame i mod the length; with swap on, left and right trade
                // places.
                const int64_t frame = static_cast<int64_t>(i % static_cast<size_t>(c.frames));
                const int16_t l = swap ? Right(frame) : Left(frame);
                const int16_t r = swap ? Left(frame) : Right(frame);
                if (got[2 * i] != l || got[2 * i + 1] != r) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << "swap " << swap;
            EXPECT_FALSE(source.Failed());
        }
    }
}

// A file of a frame or a few is opened once, not again at every end: that
// took a core and held the window up for seconds.
TEST(FileCaptureSourceTest, AShortFileIsOpenedOnce) {
    test::TempDir dir;
    for (const int frames : {1, 100}) {
        SCOPED_TRACE(frames);
        const std::string path = dir / ("short" + std::to_string(frames) + ".wav");
        test::WriteIq(path, Numbered(frames));
        // The watch is on the file itself, and IN_NONBLOCK ends the read loop below once no events
        // are left.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Closes too: inotify merges an event into an unread one just like it.
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
        {
            iqfile::FileCaptureSource source(path, false);
            // Three seconds, 144000 frames, replay the file many times; frame 99999 is Left(0) = 1
            // for one frame and Left(99) = 100 for a hundred.
            const std::vector<int16_t> got = ReadFrames(source, 48000 * 3, 2048);
            EXPECT_EQ(got[2 * 99999], Left(99999 % frames));
        }
        int opens = 0;
        alignas(inotify_event) char buf[4096];
        // Events are variable length: each record is the header plus len bytes of name.
        for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
                if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
            }
        }
        close(watch);
        // The source is gone by now, so every open it made has been reported.
        EXPECT_EQ(opens, 1);
    }
}

TEST(FileCaptureSourceTest, StartsAgainFromTheFileItOpenedEvenWhenRenamed) {
    test::TempDir dir;
    test::WriteIq(dir / "band.wav", Numbered(kStreamedFrames));
    iqfile::FileCaptureSource source(dir / "band.wav", false);
    std::filesystem::rename(dir / "band.wav", dir / "moved.wav");
    // A different file now sits under the old name, 3000 frames that are all 7.
    test::WriteIq(dir / "band.wav", std::vector<int16_t>(2 * 3000, 7));
    // Index kStreamedFrames + 99999 is frame 99999 of the second pass, so a reopen by name would
    // give 7 rather than Left(99999) = 20000 and Right(99999) = -20001.
    const size_t last = kStreamedFrames + 99999;
    const std::vector<int16_t> got = ReadFrames(source, last + 1, 4096);
    EXPECT_EQ(got[2 * last], Left(99999));
    EXPECT_EQ(got[2 * last + 1], Right(99999));
    EXPECT_FALSE(source.Failed());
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
             {"/dev/null", "is a character device, not a regular file; the receiver plays it from "
                           "the beginning again at its end, so it must be one"},
         }) {
        // Names that start with "/" are used as given; any other name, the empty one included, is
        // taken inside the folder.
        const std::string path = c.name.starts_with("/") ? c.name : dir / c.name;
        try {
            iqfile::FileCaptureSource source(path, false);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::exception& e) {
            // Only the start of the message is fixed: the path, then the reason.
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
    // The fixed seed makes the noise the same on every run.
    for (int16_t& s : noise) s = static_cast<int16_t>(static_cast<int>(random() % 20000) - 10000);
    test::WriteIq(path, noise, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Garbage in the middle of the compressed data: the decoder loses sync.
    std::string bytes = test::ReadBytes(path);
    // The bytes from 60% to 70% of the file are overwritten, well past the first 10000 frames
    // checked just after.
    for (size_t i = bytes.size() * 6 / 10; i < bytes.size() * 7 / 10; ++i) {
        bytes[i] = static_cast<char>(i * 37);
    }
    test::WriteBytes(path, bytes);

    iqfile::FileCaptureSource source(path, false);
    const std::vector<int16_t> start = ReadFrames(source, 10000, 4096);
    EXPECT_EQ(start, std::vector<int16_t>(noise.begin(), noise.begin() + 2 * 10000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int16_t> block(2 * 4096);
    // Reads until the source has failed and nothing read ahead is left, for at most 20 s.
    while (!(source.Failed() && source.Available() == 0) && std::chrono::steady_clock::now() < until) {
        source.Read(block.data(), 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(source.Failed());
    // The buffer is filled with 5 first, so that all zeros shows that Read wrote silence rather
    // than leaving the buffer as it was.
    std::fill(block.begin(), block.end(), int16_t{5});
    source.Read(block.data(), 4096);
    EXPECT_THAT(block, Each(Eq(0)));
}

// A file changed under the receiver while it plays, however it was
// changed: it says so, by the name the user gave, and goes quiet. What it
// played up to then is the file as it was opened, never a frame of what it
// became, whether it plays from the disk or from memory.
TEST(FileCaptureSourceTest, AFileChangedWhilePlayingIsNamedInTheMessageAndGoesQuiet) {
    test::TempDir dir;
    // rewrite truncates the file and writes new bytes; overwrite opens it without truncating, so
    // only the leading bytes change and the size stays.
    const auto rewrite = [](const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    };
    const auto overwrite = [](const std::string& p, const std::string& bytes) {
        std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << bytes;
    };
    struct Case {
        const char* name;
        int frames;
        std::function<void(const std::string& path)> change;
    };
    const std::string other = dir / "other.wav";
    std::vector<int16_t> otherBand(2 * static_cast<size_t>(kStreamedFrames), 1234);
    test::WriteIq(other, otherBand);
    std::mt19937 random(7);
    std::string noise(2 * 1024 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (const Case& c : {
             Case{"emptied", kStreamedFrames, [](const std::string& p) { std::filesystem::resize_file(p, 0); }},
             Case{"header overwritten", kStreamedFrames,
                  [&](const std::string& p) {
                      overwrite(p, "this is no header, no more than the rest of it is");
                  }},
             Case{"cut to its header", kStreamedFrames,
                  [](const std::string& p) { std::filesystem::resize_file(p, 44); }},
             Case{"cut to half", kStreamedFrames,
                  [](const std::string& p) { std::filesystem::resize_file(p, 44 + 2 * kStreamedFrames); }},
             Case{"cut to a second", kStreamedFrames,
                  [](const std::string& p) { std::filesystem::resize_file(p, 44 + 4 * 48000); }},
             Case{"overwritten with noise", kStreamedFrames,
                  [&](const std::string& p) { overwrite(p, noise.substr(0, 4 * kStreamedFrames)); }},
             Case{"rewritten with another band", kStreamedFrames,
                  [&](const std::string& p) { rewrite(p, test::ReadBytes(other)); }},
             Case{"played from memory, rewritten with another band", 100000,
                  [&](const std::string& p) { rewrite(p, test::ReadBytes(other).substr(0, 44 + 4 * 100000)); }},
         }) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "band.wav";
        test::WriteIq(path, Numbered(c.frames));
        std::mutex mutex;
        std::vector<std::string> told;
        // told is filled under the mutex and read under it at the end.
        iqfile::FileCaptureSource source(path, false, [&](const std::string& text) {
            std::lock_guard lock(mutex);
            told.push_back(text);
        });
        std::vector<int16_t> played = ReadFrames(source, 10000, 4096);
        c.change(path);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<int16_t> block(2 * 4096);
        // Until it is quiet: the frames read ahead before the change still play.
        while ((!source.Failed() || source.Available() > 0) && std::chrono::steady_clock::now() < until) {
            source.Read(block.data(), 4096);
            played.insert(played.end(), block.begin(), block.end());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(source.Failed());
        size_t frame = 0;
        // Left is never zero, so the first zero marks where silence began; every frame before it
        // must be the original numbering, and the other band's 1234 would fail this check.
        for (; frame < played.size() / 2 && played[2 * frame] != 0; ++frame) {
            const int64_t at = static_cast<int64_t>(frame) % c.frames;
            ASSERT_TRUE(played[2 * frame] == Left(at) && played[2 * frame + 1] == Right(at))
                << "frame " << frame << " is not the file's as it was opened";
        }
        // Nothing but zeros after that point.
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(2 * frame), played.end(),
                                [](int16_t v) { return v == 0; }))
            << "sound after the silence began, at frame " << frame;
        source.Read(block.data(), 4096);
        EXPECT_THAT(block, Each(Eq(0)));
        std::lock_guard lock(mutex);
        // The change is reported exactly once, by the path the test gave.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0],
                  "Playing " + path +
                      " stopped: it was changed while playing. The receiver hears silence from now on.");
    }
}

}  // namespace
}  // namespace vorlix
