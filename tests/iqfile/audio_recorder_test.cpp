// What is heard, kept while listening: the file against the blocks the
// cycles wrote into the simulated card's output ring.
#include "iqfile/audio_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "receiver/gain.h"
#include "recording_rig.h"
#include "support/open_files.h"
#include "support/small_disk.h"
#include "support/wav_files.h"

namespace vorlix {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using AudioRig = test::RecordingRigOf<iqfile::AudioRecorder>;

TEST(AudioRecorderTest, TheFileHoldsEveryBlockWrittenToTheOutputRingAcrossOffAndOn) {
    struct Case {
        std::string name;
        int format;                 // major format libsndfile reads back
        std::vector<int> onHalves;  // capture halves per stretch between On and Off
    };
    for (const Case& c : std::vector<Case>{
             {"heard.wav", SF_FORMAT_WAVEX, {12}},
             {"heard.wav", SF_FORMAT_WAVEX, {5, 1, 9, 3}},
             {"heard.flac", SF_FORMAT_FLAC, {12}},
             {"Heard.FLAC", SF_FORMAT_FLAC, {4, 7, 2}},
             {"heard.ogg", SF_FORMAT_WAVEX, {3, 2}},
         }) {
        SCOPED_TRACE(c.name + " with " + std::to_string(c.onHalves.size()) + " stretches");
        test::TempDir dir;
        AudioRig rig({}, std::nullopt, dir / c.name);
        rig.window.tuning = 1000;
        rig.st.gain = GainFromSlider(20);
        for (const int halves : c.onHalves) {
            rig.streaming.On();
            rig.Halves(halves);
            rig.streaming.Off();
            rig.Half();  // captured while Off: nothing is written, nothing recorded
            if (c.format == SF_FORMAT_WAVEX) {
                // Each Off puts what was heard so far in place.
                EXPECT_TRUE(rig.Holds(rig.path, static_cast<int64_t>(rig.written.size() / 2)));
            }
        }
        EXPECT_THAT(rig.recorder->Finish(), testing::EndsWith(" recorded."));
        EXPECT_THAT(rig.told, IsEmpty());
        EXPECT_THAT(test::TempDir::ListOf(dir.path()), ElementsAre(c.name));
        EXPECT_THAT(test::OpenFilesIn(dir.path()), IsEmpty());

        const test::Sound kept = test::ReadSound(rig.path);
        EXPECT_EQ(kept.info.format & SF_FORMAT_TYPEMASK, c.format);
        EXPECT_EQ(kept.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(kept.info.channels, 2);
        EXPECT_EQ(kept.info.samplerate, 48000);
        int halves = 0;
        for (const int h : c.onHalves) halves += h;
        ASSERT_EQ(rig.written.size(), static_cast<size_t>(halves) * kBlockSamples);
        EXPECT_TRUE(kept.samples == rig.written) << "the file is not what the ring was given";
        // Not silence: the tone below the carrier was heard.
        EXPECT_GT(*std::max_element(rig.written.begin(), rig.written.end()), 1000);
    }
}

// A WAV file keeps exactly the whole blocks written; a FLAC encoder ends
// its stream after the last frame it wrote whole, so what it keeps is
// those blocks or a little less, never anything else.
TEST(AudioRecorderTest, AFullDiskKeepsWhatWasHeardBeforeIt) {
    for (const std::string name : {"heard.wav", "heard.flac"}) {
        SCOPED_TRACE(name);
        test::TempDir disk;
        const test::SmallDiskRun run = test::OnSmallDisk(disk.path().string(), 1024, [&] {
            std::ostringstream wrong;
            const auto check = [&](bool ok, const std::string& what) {
                if (!ok) wrong << what << "\n";
            };
            const std::string path = disk / name;
            // The cycles here run as fast as the machine lets them, not at
            // 21 a second: a queue that holds all they can write keeps a
            // busy machine's slow writer from ending the recording first.
            AudioRig rig({.queueBlocks = 2000, .beforeWrite = {}}, std::nullopt, path);
            rig.window.tuning = 1000;
            rig.st.gain = GainFromSlider(20);
            rig.streaming.On();
            for (int i = 0; i < 2000 && rig.told.empty(); ++i) {
                rig.Half();
                rig.recorderPoster.RunAll();
            }
            check(rig.Told(1), "no message");
            check(rig.told.size() == 1 && rig.told[0].find("No space left on device") != std::string::npos &&
                      rig.told[0].ends_with("Listening goes on."),
                  "told: " + (rig.told.empty() ? std::string("nothing") : rig.told[0]));
            // Listening goes on after the recording ended.
            const size_t before = rig.written.size();
            rig.Halves(4);
            check(rig.written.size() == before + 4 * kBlockSamples, "the cycles stopped writing the ring");
            const int64_t frames = rig.recorder->FramesWritten();
            check(frames > 48000, "only " + std::to_string(frames) + " frames written");
            check(test::TempDir::ListOf(disk.path()) == std::vector<std::string>{name}, "other files are left");
            const test::Sound kept = test::ReadSound(path);
            const int64_t keptFrames = static_cast<int64_t>(kept.samples.size() / 2);
            const bool whole = name.ends_with(".wav") ? keptFrames == frames
                                                      : keptFrames <= frames && keptFrames > frames - 48000;
            check(whole && kept.info.frames == keptFrames,
                  "the file keeps " + std::to_string(keptFrames) + " frames (its header says " +
                      std::to_string(kept.info.frames) + ") of " + std::to_string(frames) + " written");
            check(whole && std::equal(kept.samples.begin(), kept.samples.end(), rig.written.begin()),
                  "the file is not what the ring was given");
            check(rig.recorder->Finish().empty(), "Finish says more");
            return wrong.str();
        });
        if (!run.skipped.empty()) GTEST_SKIP() << "no small filesystem can be made here: " << run.skipped;
        EXPECT_EQ(run.report, "");
    }
}

}  // namespace
}  // namespace vorlix
