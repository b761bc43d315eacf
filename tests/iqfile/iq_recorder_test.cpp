#include "iqfile/iq_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "audio/sim/sim_sound.h"
#include "audio/sim/sim_window.h"
#include "receiver/sideband_path.h"
#include "receiver/gain.h"
#include "receiver/sideband.h"
#include "support/open_files.h"
#include "support/recording_messages.h"
#include "support/small_disk.h"
#include "support/wav_files.h"
#include "recording_rig.h"
#include "headless/demod_file.h"

namespace vorlix {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

using test::Band;
using test::Eventually;
using test::ThreadSafePoster;
using RecordingRig = test::RecordingRigOf<iqfile::IqRecorder>;

TEST(IqRecorderTest, TheOfflineChainReproducesWhatTheCyclesPlayedAcrossOffAndOn) {
    RecordingRig rig;
    // Nothing is made before the first block: a program that fails before
    // it leaves no file behind.
    EXPECT_THAT(rig.dir.List(), IsEmpty());
    rig.window.tuning = 1000;
    rig.st.gain = GainFromSlider(20);
    rig.streaming.On();
    rig.Halves(12);

    // Off puts the recording in place, already complete, while it goes on.
    rig.streaming.Off();
    ASSERT_TRUE(rig.Holds(rig.path, 12 * 2048));
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
    // The file stays open for On after Off, and no program started meanwhile
    // inherits it.
    const std::vector<test::OpenFile> open = test::OpenFilesIn(rig.dir.path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].target, rig.path);
    EXPECT_TRUE(open[0].closeOnExec);
    // What a second Ctrl-C would leave, said by the first. The recorder's
    // thread notes where it put the file an instant after putting it there.
    const std::string kept = rig.path + " keeps what the last Off put in it";
    EXPECT_TRUE(Eventually([&] { return rig.recorder->KeptIfEndedAtOnce() == kept; }))
        << rig.recorder->KeptIfEndedAtOnce();

    rig.Half();  // captured while Off: no cycle, nothing recorded
    rig.streaming.On();
    rig.Halves(9);
    ASSERT_EQ(rig.output.size(), 21u * kBlockSamples);
    EXPECT_EQ(rig.recorder->Finish(), rig.path + " holds the 0.9 s recorded.");
    EXPECT_THAT(rig.told, IsEmpty());
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
    EXPECT_THAT(test::OpenFilesIn(rig.dir.path()), IsEmpty());

    const test::Sound recorded = test::ReadSound(rig.path);
    // A WAV file (RIFF, with the extensible format chunk that libsndfile
    // writes where it keeps the way open to RF64).
    EXPECT_EQ(recorded.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    EXPECT_EQ(test::ReadBytes(rig.path).substr(0, 4), "RIFF");
    EXPECT_EQ(recorded.info.channels, 2);
    EXPECT_EQ(recorded.info.samplerate, 48000);
    ASSERT_EQ(recorded.samples, rig.input);

    // The chain keeps its state across Off and On, so the one file of both
    // stretches, run through the offline chain, gives every block heard.
    headless::DemodJob job{.input = rig.path,
                           .output = rig.dir / "heard.wav",
                           .tuning = 1000,
                           .gain = rig.st.gain,
                           .spectrum = ""};
    test::RecordingMessages messages;
    headless::DemodulateFile(job, messages, nullptr);
    const test::Sound heard = test::ReadSound(job.output);
    EXPECT_EQ(heard.samples, rig.output);
    EXPECT_THAT(messages.shown, IsEmpty());
    // Not silence: the tone below the carrier was heard.
    EXPECT_GT(*std::max_element(rig.output.begin(), rig.output.end()), 1000);
}

// With the corrections, on a band whose I/Q error jumps (1 dB and 3 degrees
// to -1 dB and -5 degrees, as when the radio moves to another band), Off
// and On pressed as the error changes: the recording, run through the
// offline chain with the same options, still gives every block heard.
TEST(IqRecorderTest, WithTheCorrectionsOffAtAChangeOfTheErrorStillReplaysWhatWasHeard) {
    constexpr int64_t kJumpFrame = 4 * 48000;
    const auto unbalanced = [](int64_t frame) {
        const auto [i, q] = Band(frame);
        const bool after = frame >= kJumpFrame;
        const double gain = std::pow(10.0, (after ? -1.0 : 1.0) / 20);
        const double phase = (after ? -5.0 : 3.0) * M_PI / 180;
        return std::pair{i,
                         static_cast<int16_t>(std::lround(gain * (q * std::cos(phase) + i * std::sin(phase))))};
    };
    struct Case {
        const char* name;
        bool dcBlock;
        bool usb;
        int offAtBlock;
    };
    for (const Case& c : {Case{"--iq-balance, Off as it changes", false, false, 96},
                          Case{"--iq-balance, Off half a second later", false, false, 106},
                          Case{"--iq-balance --dc-block, Off a second later", true, false, 118},
                          Case{"--iq-balance --usb, Off half a second later", false, true, 106}}) {
        SCOPED_TRACE(c.name);
        FrontEndOptions options;
        options.iqBalance = IqBalanceMode::kFollow;
        options.dcBlock = c.dcBlock;
        RecordingRig rig;
        rig.card.SetCaptureSignal(unbalanced);
        rig.streaming.SetSidebandPath(SidebandPath(c.usb ? Sideband::kUpper : Sideband::kLower, options));
        rig.window.tuning = static_cast<int16_t>(rig.streaming.sidebandPath().ChainPosition(1000));
        rig.st.gain = GainFromSlider(20);
        rig.streaming.On();
        rig.Halves(c.offAtBlock);
        rig.streaming.Off();
        rig.Half();
        rig.streaming.On();
        rig.Halves(200 - c.offAtBlock);
        ASSERT_EQ(rig.recorder->Finish(), rig.path + " holds the 8.5 s recorded.");
        EXPECT_GE(rig.streaming.sidebandPath().frontEnd()->BalanceRestarts(), 1)
            << "the jump restarted no estimate";

        headless::DemodJob job{.input = rig.path,
                               .output = rig.dir / "heard.wav",
                               .tuning = 1000,
                               .gain = rig.st.gain,
                               .spectrum = "",
                               .usb = c.usb,
                               .frontEnd = options};
        test::RecordingMessages messages;
        headless::DemodulateFile(job, messages, nullptr);
        const test::Sound heard = test::ReadSound(job.output);
        ASSERT_EQ(heard.samples.size(), rig.output.size());
        const auto differ = std::mismatch(heard.samples.begin(), heard.samples.end(), rig.output.begin());
        EXPECT_TRUE(differ.first == heard.samples.end())
            << "block " << (differ.first - heard.samples.begin()) / kBlockSamples << " differs";
    }
}

// A disk that stalls: the writer thread waits in front of its first block
// until the test lets it go. The user hears of it while it stalls.
TEST(IqRecorderTest, ADiskThatDoesNotKeepUpEndsTheRecordingAtOnceAndKeepsItWhole) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RecordingRig rig({.queueBlocks = 4, .beforeWrite = [released] { released.wait(); }}, "an older recording");
    // The disk comes back however the test ends, before the recorder goes.
    struct Unstall {
        std::promise<void>& release;
        bool done = false;
        void operator()() {
            if (!done) release.set_value();
            done = true;
        }
        ~Unstall() { (*this)(); }
    } unstall{release};
    rig.streaming.On();
    rig.Halves(10);
    ASSERT_TRUE(rig.Told(1));
    EXPECT_THAT(rig.told, ElementsAre("Recording to " + rig.path +
                                      " stopped after 0.2 s: the disk did not keep up. The 0.2 s "
                                      "recorded are kept once the disk has written them; "
                                      "listening goes on."));
    EXPECT_EQ(test::ReadBytes(rig.path), "an older recording") << "the disk is still stalled";
    unstall();

    ASSERT_TRUE(rig.Told(2));
    // Listening went on through all of it.
    EXPECT_EQ(rig.output.size(), 10u * kBlockSamples);
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.told[1], rig.path + " holds the 0.2 s recorded.");

    // The first four blocks, without a hole; nothing later is added.
    const test::Sound recorded = test::ReadSound(rig.path);
    EXPECT_EQ(recorded.samples, rig.Input(4));
    rig.streaming.Off();
    rig.streaming.On();
    rig.Halves(3);
    EXPECT_EQ(rig.recorder->Finish(), "");
    rig.recorderPoster.RunAll();
    EXPECT_EQ(rig.told.size(), 2u);
    EXPECT_EQ(test::ReadSound(rig.path).samples, recorded.samples);
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
}

// A real write failure: a file size limit (ulimit -f) fails the writes as a
// full disk would. What was written before stays a valid file, however far
// the last Off lies back, and the file is closed at once.
TEST(IqRecorderTest, AWriteFailureKeepsEveryBlockWrittenBefore) {
    struct Case {
        const char* name;
        rlim_t limit;         // bytes
        int blocksBeforeOff;  // 0: no Off before the failure
    };
    for (const Case& c : {Case{"without Off", 6 * 8192, 0}, Case{"after an Off", 6 * 8192, 2},
                          Case{"at the first block", 1000, 0}}) {
        SCOPED_TRACE(c.name);
        RecordingRig rig({}, "an older recording");
        struct rlimit previous {};
        getrlimit(RLIMIT_FSIZE, &previous);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = previous;
        limit.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        rig.streaming.On();
        if (c.blocksBeforeOff > 0) {
            rig.Halves(c.blocksBeforeOff);
            rig.streaming.Off();
            EXPECT_TRUE(rig.Holds(rig.path, c.blocksBeforeOff * 2048));
            rig.streaming.On();
        }
        rig.Halves(10);
        const bool told = rig.Told(1);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(told);

        EXPECT_EQ(rig.output.size(), (10u + c.blocksBeforeOff) * kBlockSamples);
        EXPECT_TRUE(rig.window.messages.empty());
        // Nothing stays open, so nothing stays taken on the disk.
        EXPECT_THAT(test::OpenFilesIn(rig.dir.path()), IsEmpty());
        const int64_t frames = rig.recorder->FramesWritten();
        EXPECT_EQ(rig.recorder->KeptIfEndedAtOnce(),
                  frames == 0 ? "nothing was recorded" : rig.path + " is complete already");
        ASSERT_EQ(rig.told.size(), 1u);
        if (frames == 0) {
            EXPECT_EQ(rig.told[0], "Recording to " + rig.path +
                                       " stopped after 0.0 s: cannot write: File too large. Nothing "
                                       "was recorded; " +
                                       rig.path + " is as it was. Listening goes on.");
            EXPECT_EQ(test::ReadBytes(rig.path), "an older recording");
        } else {
            EXPECT_GE(frames, 4 * 2048);
            char seconds[16];
            std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(frames) / 48000);
            EXPECT_EQ(rig.told[0], "Recording to " + rig.path + " stopped after " + seconds +
                                       ": cannot write: File too large. " + rig.path + " holds the " + seconds +
                                       " recorded. Listening goes on.");
            EXPECT_EQ(test::ReadSound(rig.path).samples, rig.Input(static_cast<size_t>(frames / 2048)));
            // The header counts the whole blocks the file holds, not what the
            // failed write left of the next one.
            const test::WavSizes sizes = test::ReadWavSizes(rig.path);
            EXPECT_TRUE(sizes.Consistent()) << "data " << sizes.dataDeclared << " of " << sizes.dataPresent
                                            << ", file " << sizes.riffDeclared + 8 << " of " << sizes.fileBytes;
            EXPECT_EQ(sizes.dataPresent, static_cast<uint64_t>(frames) * 4);
        }
        EXPECT_EQ(c.limit < 8192, frames == 0);
        rig.Halves(3);
        EXPECT_EQ(rig.recorder->Finish(), "");
        EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
    }
}

// The disk itself fills: a real 2 MB filesystem. The recording keeps every
// block written, its header counts them all though the last Off lay long
// before, and once it has ended all the space but the recording's own is
// free again.
TEST(IqRecorderTest, AFullDiskKeepsTheRecordingAndFreesTheRest) {
    test::TempDir disk;
    const test::SmallDiskRun run = test::OnSmallDisk(disk.path().string(), 2048, [&] {
        std::ostringstream wrong;
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok) wrong << what << "\n";
        };
        const std::string path = disk / "band.wav";
        struct statvfs empty {};
        statvfs(disk.path().c_str(), &empty);
        // The cycles run as fast as the machine lets them: a queue that
        // holds all they can write keeps a busy machine's slow writer from
        // ending the recording before the disk does.
        RecordingRig rig({.queueBlocks = 480, .beforeWrite = {}}, std::nullopt, path);
        rig.streaming.On();
        rig.Halves(70);  // 3 s
        rig.streaming.Off();
        check(rig.Holds(path, 70 * 2048), "the Off after 3 s put no file in place");
        rig.streaming.On();
        for (int i = 0; i < 400 && rig.told.empty(); ++i) {
            rig.Half();
            rig.recorderPoster.RunAll();
        }
        check(rig.Told(1), "no message");
        const int64_t frames = rig.recorder->FramesWritten();
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(frames) / 48000);
        const std::string message = "Recording to " + path + " stopped after " + seconds +
                                    ": cannot write: No space left on device. " + path + " holds the " +
                                    seconds + " recorded. Listening goes on.";
        check(rig.told.size() == 1 && rig.told[0] == message,
              "told: " + (rig.told.empty() ? "nothing" : rig.told[0]) + "\nnot:  " + message);
        check(frames > 5 * 48000, "only " + std::to_string(frames) + " frames written");
        check(test::OpenFilesIn(disk.path()).empty(), "a descriptor stays open");
        check(test::TempDir::ListOf(disk.path()) == std::vector<std::string>{"band.wav"},
              "other files are left");
        const test::Sound kept = test::ReadSound(path);
        check(kept.info.frames == frames,
              "the header counts " + std::to_string(kept.info.frames) + " frames of " + std::to_string(frames));
        check(kept.samples == rig.Input(static_cast<size_t>(frames / 2048)),
              "the file is not what the chain was given");
        const test::WavSizes sizes = test::ReadWavSizes(path);
        check(sizes.Consistent() && sizes.dataPresent == static_cast<uint64_t>(frames) * 4,
              "the header counts " + std::to_string(sizes.dataDeclared) + " data bytes and " +
                  std::to_string(sizes.riffDeclared + 8) + " in all; the file holds " +
                  std::to_string(sizes.dataPresent) + " and " + std::to_string(sizes.fileBytes));
        struct statvfs after {};
        statvfs(disk.path().c_str(), &after);
        struct stat file {};
        stat(path.c_str(), &file);
        const auto freeBytes = [](const struct statvfs& v) { return v.f_bfree * v.f_frsize; };
        const uint64_t taken = static_cast<uint64_t>(file.st_blocks) * 512;
        check(freeBytes(after) + taken == freeBytes(empty),
              std::to_string(freeBytes(empty) - freeBytes(after) - taken) +
                  " bytes stay taken beside the recording");
        check(rig.recorder->Finish().empty(), "Finish says more");
        return wrong.str();
    });
    if (!run.skipped.empty()) GTEST_SKIP() << "no small filesystem can be made here: " << run.skipped;
    EXPECT_EQ(run.report, "");
}

TEST(IqRecorderTest, NothingRecordedLeavesAnOlderFileAlone) {
    RecordingRig rig({}, "an older recording");
    rig.streaming.On();
    rig.streaming.Off();
    EXPECT_EQ(rig.recorder->Finish(), "Nothing was recorded; " + rig.path + " is as it was.");
    EXPECT_EQ(test::ReadBytes(rig.path), "an older recording");
    EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
}

// Another program makes, replaces or removes FILE while the recording goes
// on, as a second window recording to the same name does at its Off. What
// it put there is never replaced, no message names a file that does not
// hold the recording, and the recording, whole, is where they say.
TEST(IqRecorderTest, AFileChangedByAnotherProgramIsLeftAloneAndTheRecordingGoesBesideIt) {
    enum class Change { kMake, kReplace, kRemove };
    struct Case {
        const char* name;
        std::optional<std::string> older;
        Change change;
        bool afterFirstOff;
        bool offAfterChange;  // else the end finds it
        std::string notice;   // with {X} for FILE, {Y} for band-2.wav
        bool goesBeside;
    };
    const std::string replaced = "{X} was changed by another program while recording, so it is "
                                 "left as it is; the recording is in {Y}.";
    for (const Case& c : std::vector<Case>{
             {"made before the first Off", std::nullopt, Change::kMake, false, true, replaced, true},
             {"replaced before the first Off", "older", Change::kReplace, false, true, replaced, true},
             {"replaced after the first Off", std::nullopt, Change::kReplace, true, true,
              "{X} was replaced by another program while recording, so it is left as it is; the "
              "recording is in {Y} now.",
              true},
             {"removed after the first Off", std::nullopt, Change::kRemove, true, false,
              "{X} was removed while recording and is made again with the recording.", false},
         }) {
        SCOPED_TRACE(c.name);
        RecordingRig rig({}, c.older);
        const std::string other = rig.dir / "band-2.wav";
        const auto named = [&](std::string text) {
            for (const auto& [mark, name] : {std::pair{"{X}", rig.path}, std::pair{"{Y}", other}}) {
                if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 3, name);
            }
            return text;
        };
        rig.streaming.On();
        rig.Halves(3);
        if (c.afterFirstOff) {
            rig.streaming.Off();
            ASSERT_TRUE(rig.Holds(rig.path, 3 * 2048));
            rig.streaming.On();
            rig.Halves(3);
        }
        if (c.change == Change::kRemove) {
            ASSERT_EQ(unlink(rig.path.c_str()), 0);
        } else {
            test::WriteBytes(rig.dir / "theirs", "theirs");
            ASSERT_EQ(rename((rig.dir / "theirs").c_str(), rig.path.c_str()), 0);
        }
        std::string summary;
        if (c.offAfterChange) {
            rig.streaming.Off();
            ASSERT_TRUE(rig.Told(1));
            EXPECT_EQ(rig.told[0], named(c.notice));
            rig.streaming.On();
            rig.Halves(3);
            summary = rig.recorder->Finish();
        } else {
            summary = rig.recorder->Finish();
            EXPECT_THAT(summary, testing::StartsWith(named(c.notice) + " "));
        }
        const std::string holder = c.goesBeside ? other : rig.path;
        const size_t blocks = rig.input.size() / kBlockSamples;
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(blocks * 2048) / 48000);
        EXPECT_THAT(summary, testing::EndsWith(holder + " holds the " + seconds + " recorded."));
        EXPECT_EQ(test::ReadSound(holder).samples, rig.input);
        if (c.goesBeside) {
            EXPECT_EQ(test::ReadBytes(rig.path), "theirs");
            EXPECT_THAT(rig.dir.List(), ElementsAre("band-2.wav", "band.wav"));
        } else {
            EXPECT_THAT(rig.dir.List(), ElementsAre("band.wav"));
        }
        EXPECT_THAT(test::OpenFilesIn(rig.dir.path()), IsEmpty());
    }
}

// Before the first Off the recording is a hidden temporary file, which
// another program may remove (a cleaner of dot files) or move with its
// folder. The recorder still holds it open: it is put back, or put in place
// where it went, and the messages say where it is.
TEST(IqRecorderTest, ATemporaryRemovedOrMovedBeforeTheFirstOffIsKept) {
    struct Case {
        const char* name;
        bool removeTemporary;  // else the folder is renamed
        bool atOff;            // else the end finds it
        bool afterFirstOff;    // the file has its name already
    };
    for (const Case& c :
         {Case{"removed, then Off", true, true, false}, Case{"removed, then the end", true, false, false},
          Case{"folder renamed, then Off", false, true, false},
          Case{"folder renamed, then the end", false, false, false},
          Case{"folder renamed after the first Off, then Off", false, true, true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir top;
        std::filesystem::create_directory(top / "takes");
        RecordingRig rig({}, std::nullopt, top / "takes/band.wav");
        rig.streaming.On();
        if (c.afterFirstOff) {
            rig.Halves(3);
            rig.streaming.Off();
            ASSERT_TRUE(rig.Holds(rig.path, 3 * 2048));
            rig.streaming.On();
            rig.Halves(3);
            ASSERT_EQ(rename((top / "takes").c_str(), (top / "moved").c_str()), 0);
            rig.streaming.Off();
            ASSERT_TRUE(rig.Told(1));
            EXPECT_EQ(rig.told[0], rig.path + " was moved while recording; the recording is in " +
                                       top / "moved/band.wav" + " now.");
            EXPECT_EQ(rig.recorder->Finish(), top / "moved/band.wav" + " holds the 0.3 s recorded.");
            EXPECT_EQ(test::ReadSound(top / "moved/band.wav").samples, rig.input);
            EXPECT_THAT(test::TempDir::ListOf(top / "moved"), ElementsAre("band.wav"));
            continue;
        }
        rig.Halves(3);
        ASSERT_TRUE(Eventually([&] { return rig.recorder->FramesWritten() == 3 * 2048; }));
        const std::vector<std::string> names = test::TempDir::ListOf(top / "takes");
        ASSERT_EQ(names.size(), 1u);
        ASSERT_EQ(names[0].rfind(".band.wav.", 0), 0u) << names[0];
        std::string holder = rig.path;
        std::string notice;
        if (c.removeTemporary) {
            ASSERT_EQ(unlink((top / "takes/" + names[0]).c_str()), 0);
            notice = "The recording's temporary file beside " + rig.path +
                     " was removed by another program; it was made again from the file the recorder "
                     "still held, with nothing lost.";
        } else {
            ASSERT_EQ(rename((top / "takes").c_str(), (top / "moved").c_str()), 0);
            holder = top / "moved/band.wav";
            notice =
                "The folder of " + rig.path + " was moved while recording; the recording is in " + holder + ".";
        }
        std::string summary;
        if (c.atOff) {
            rig.streaming.Off();
            ASSERT_TRUE(rig.Told(1));
            EXPECT_EQ(rig.told[0], notice);
            rig.streaming.On();
            rig.Halves(3);
            rig.streaming.Off();
            ASSERT_TRUE(rig.Holds(holder, 6 * 2048));
            summary = rig.recorder->Finish();
            EXPECT_EQ(summary, holder + " holds the 0.3 s recorded.");
        } else {
            summary = rig.recorder->Finish();
            EXPECT_EQ(summary, notice + " " + holder + " holds the 0.1 s recorded.");
        }
        EXPECT_EQ(rig.told.size(), c.atOff ? 1u : 0u);
        EXPECT_EQ(test::ReadSound(holder).samples, rig.input);
        EXPECT_TRUE(test::ReadWavSizes(holder).Consistent());
        const std::string folder = std::filesystem::path(holder).parent_path();
        EXPECT_THAT(test::TempDir::ListOf(folder), ElementsAre("band.wav"));
        EXPECT_THAT(test::OpenFilesIn(folder), IsEmpty());
    }
}

// A symbolic link named as FILE is replaced by the recording, as the other
// tools replace theirs; the file it points to is left as it was.
TEST(IqRecorderTest, ALinkNamedAsTheFileIsReplacedAndWhatItPointsToLeftAlone) {
    test::TempDir elsewhere;
    test::WriteBytes(elsewhere / "theirs.wav", "theirs");
    RecordingRig rig({}, std::nullopt, [&] {
        std::filesystem::create_symlink(elsewhere / "theirs.wav", elsewhere / "band.wav");
        return elsewhere / "band.wav";
    }());
    rig.streaming.On();
    rig.Halves(3);
    EXPECT_EQ(rig.recorder->Finish(), rig.path + " holds the 0.1 s recorded.");
    EXPECT_FALSE(std::filesystem::is_symlink(rig.path));
    EXPECT_EQ(test::ReadSound(rig.path).samples, rig.input);
    EXPECT_EQ(test::ReadBytes(elsewhere / "theirs.wav"), "theirs");
}

TEST(IqRecorderTest, AFileThatCannotBeCreatedIsRefusedByName) {
    test::TempDir dir;
    ThreadSafePoster poster;
    const std::string path = dir / "no/such/dir/band.wav";
    try {
        iqfile::IqRecorder recorder(path, poster, [](const std::string&) {});
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot create: No such file or directory");
    }
}

}  // namespace
}  // namespace vorlix
