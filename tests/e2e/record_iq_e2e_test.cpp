// vorlix-ssb --record-iq through the real window on a private sound server:
// the recording, run through the offline chain, gives what was heard.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "private_sound_server.h"
#include "receiver/dsp.h"
#include "receiver/message_box.h"
#include "support/wav_files.h"
#include "tools/demod_file.h"

namespace vorlix {
namespace {

using test::Contents;
using test::RunToEnd;

// The real window on a private sound server of either kind, with the
// band on the server's "band" sink and the speakers' monitor to listen on.
class RecordIq : public testing::TestWithParam<test::ServerKind> {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForHeadlessRun(GetParam());
        if (!missing.empty()) GTEST_SKIP() << missing;
        server = std::make_unique<test::PrivateSoundServer>(GetParam());
        ASSERT_TRUE(server->Start()) << server->Log();
        dir = server->Folder().string();
        setenv("SPEAKER_MONITOR", "speaker.monitor", 1);
    }

    std::unique_ptr<test::PrivateSoundServer> server;
    std::string dir;
};

class NoMessages : public MessageBox {
public:
    void ShowMessage(std::string_view, std::string_view text) override {
        ADD_FAILURE() << text;
    }
};

// Cuts what was heard into pieces of 256 frames and looks for each piece,
// sample for sample, anywhere in what the offline chain made. A piece with
// silence the sound server put in when the window fell behind does not
// count; a piece
// across a restart of the output ring is not found, since a restart
// repeats or skips blocks, but every piece of one block is.
struct Pieces {
    size_t heard = 0;
    size_t found = 0;
};

Pieces FindPieces(const std::vector<int16_t>& heard, const std::vector<int16_t>& offline) {
    constexpr size_t kPiece = 256;
    Pieces pieces;
    const size_t heardFrames = heard.size() / 2;
    const size_t offlineFrames = offline.size() / 2;
    size_t last = 0;  // where the previous piece was found: the next is most likely after it
    // What was played before the last key press took effect is left out:
    // a window held up by the machine takes the keys late.
    constexpr size_t kRetuning = 24000;
    for (size_t h = kRetuning; h + kPiece <= heardFrames; h += kPiece) {
        // 16 frames of exact silence in a band with noise: a gap.
        size_t zeros = 0;
        bool gap = false;
        for (size_t i = 0; i < kPiece && !gap; ++i) {
            zeros = heard[2 * (h + i)] == 0 && heard[2 * (h + i) + 1] == 0 ? zeros + 1 : 0;
            gap = zeros >= 16;
        }
        if (gap) continue;
        ++pieces.heard;
        const auto equalAt = [&](size_t o) {
            return std::equal(heard.begin() + 2 * h, heard.begin() + 2 * (h + kPiece),
                              offline.begin() + 2 * o);
        };
        if (last + kPiece + kPiece <= offlineFrames && equalAt(last + kPiece)) {
            last += kPiece;
            ++pieces.found;
            continue;
        }
        for (size_t o = 0; o + kPiece <= offlineFrames; ++o) {
            if (equalAt(o)) {
                last = o;
                ++pieces.found;
                break;
            }
        }
    }
    return pieces;
}

// The window started with `options` on a band with `faults`, recording;
// the recording, run through the offline chain with the same corrections,
// gives what the window played.
void RecordAndCompare(const std::string& dir, const std::vector<std::string>& faults, const std::string& options,
                      const FrontEndOptions& frontEnd) {
    const int16_t position = 20;
    ASSERT_TRUE(test::WriteStationBand(dir, position, "tone=700@-12", "-50", faults))
        << Contents(dir + "/band.log");

    // The window as the user starts it with the options.
    const std::string recording = dir + "/recorded.wav";
    const std::string receiver = dir + "/receiver.sh";
    std::ofstream(receiver) << "#!/bin/sh\nexec '" << VORLIX_SSB_EXE << "' --record-iq '"
                            << recording << "' " << options << "\n";
    chmod(receiver.c_str(), 0755);
    const int status = RunToEnd({VORLIX_RECEIVE_HEADLESS, receiver, dir + "/band.wav",
                                 std::to_string(position), "3", dir + "/out"},
                                dir + "/run.log", 120);
    ASSERT_EQ(status, 0) << Contents(dir + "/run.log") << Contents(dir + "/out/receive.log");
    EXPECT_NE(Contents(dir + "/out/receive.log").find("vorlix-ssb: " + recording + " holds the "),
              std::string::npos)
        << Contents(dir + "/out/receive.log");

    const test::Sound recorded = test::ReadSound(recording);
    // Every block a cycle processed: under load fewer than the band's
    // seconds hold, since a window held up runs one cycle for the events
    // that piled up.
    EXPECT_GT(recorded.info.frames, 48000);
    EXPECT_EQ(recorded.info.frames % kBlockFrames, 0);

    tools::DemodJob job{.input = recording, .output = dir + "/offline.wav", .tuning = position,
                        .gain = std::nullopt, .spectrum = "", .frontEnd = frontEnd};
    NoMessages messages;
    tools::DemodulateFile(job, messages, nullptr);
    const test::Sound offline = test::ReadSound(job.output);
    const test::Sound heard = test::ReadSound(dir + "/out/heard.wav");

    // The window retunes block by block while the keys are pressed, so only
    // what it played once tuned is the offline chain's at one position: the
    // three seconds recorded from the speakers, less the sound server's
    // buffering at either end.
    const Pieces pieces = FindPieces(heard.samples, offline.samples);
    EXPECT_GT(pieces.heard, 48000u / 256) << "at least a second heard";
    EXPECT_GE(pieces.found, pieces.heard * 9 / 10)
        << pieces.found << " of " << pieces.heard << " pieces of 256 frames found";
}

TEST_P(RecordIq, TheRecordingOfTheBandGivesOfflineWhatTheWindowPlayed) {
    RecordAndCompare(dir, {}, "", {});
}

// The recording keeps the input as it came; the corrections, which carry
// their state from the first block on, are made again offline from it.
TEST_P(RecordIq, WithTheCorrectionsTheRecordingStillGivesWhatWasHeard) {
    FrontEndOptions corrections;
    corrections.dcBlock = true;
    corrections.iqBalance = IqBalanceMode::kFollow;
    RecordAndCompare(dir, {"--imbalance", "1,3", "--dc", "300,-200"}, "--dc-block --iq-balance", corrections);
}

// Ctrl-C in the terminal while recording: the window closes as its close
// button would, and the recording is put in place.
TEST_P(RecordIq, CtrlCWhileRecordingKeepsTheRecording) {
    if (!test::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string recording = dir + "/recorded.wav";
    const std::string script = dir + "/interrupt.sh";
    // A display of its own, numbered by Xvfb once it is ready: xvfb-run -a
    // picks a number before its server starts, and a display another test
    // is just closing can be picked.
    std::ofstream(script) << R"sh(
vorlix=$1 recording=$2
folder=$(dirname "$recording")
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$folder/display" 2>>"$folder/xvfb.log" &
xvfb=$!
trap 'kill $xvfb' EXIT
for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
[ -s "$folder/display" ] || { echo "Xvfb did not start"; exit 4; }
export DISPLAY=":$(cat "$folder/display")"
"$vorlix" --record-iq "$recording" &
pid=$!
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --name "Vorlix  SSB" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window"; exit 3; }
# On, until the recording has a second of blocks (a click the window was
# not ready for yet is lost, so it is repeated).
for _ in $(seq 10); do
  xdotool mousemove --window "$window" 75 284 click 1
  for _ in $(seq 40); do
    size=$(cat "$(dirname "$recording")"/.recorded.wav.* 2>/dev/null | wc -c)
    [ "$size" -gt 200000 ] && break 2
    sleep 0.1
  done
done
kill -INT "$pid"
wait "$pid"
echo "vorlix-ssb exit status $?"
)sh";
    const int status = RunToEnd({"sh", script, VORLIX_SSB_EXE, recording},
                                dir + "/interrupt.log", 60);
    const std::string log = Contents(dir + "/interrupt.log");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("closing the window to keep the recording"), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb: " + recording + " holds the "), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;

    const test::Sound recorded = test::ReadSound(recording);
    EXPECT_GT(recorded.info.frames, 0);
    EXPECT_EQ(recorded.info.frames % kBlockFrames, 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".recorded.wav", 0), 0u)
            << "temporary left: " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordIq,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
