// vorlix-ssb --record-iq and --record-audio through the real window on a
// private sound server: the band recorded, run through the offline chain,
// gives what was heard, and the audio recorded is what was heard.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "headless/demod_file.h"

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
    void ShowMessage(std::string_view, std::string_view text) override { ADD_FAILURE() << text; }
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
            return std::equal(heard.begin() + 2 * h, heard.begin() + 2 * (h + kPiece), offline.begin() + 2 * o);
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
void RecordAndCompare(const std::string& dir, const std::vector<std::string>& faults,
                      const std::string& options, const FrontEndOptions& frontEnd,
                      const ListeningOptions& listening = {}) {
    const int16_t position = 20;
    ASSERT_TRUE(test::WriteStationBand(dir, position, "tone=700@-12", "-50", faults))
        << Contents(dir + "/band.log");

    // The window as the user starts it with the options.
    const std::string recording = dir + "/recorded.wav";
    const std::string receiver = dir + "/receiver.sh";
    std::ofstream(receiver) << "#!/bin/sh\nexec '" << VORLIX_SSB_EXE << "' --record-iq '" << recording << "' "
                            << options << "\n";
    chmod(receiver.c_str(), 0755);
    const int status = RunToEnd(
        {VORLIX_RECEIVE_HEADLESS, receiver, dir + "/band.wav", std::to_string(position), "3", dir + "/out"},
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

    headless::DemodJob job{.input = recording,
                           .output = dir + "/offline.wav",
                           .tuning = position,
                           .gain = std::nullopt,
                           .spectrum = "",
                           .frontEnd = frontEnd,
                           .listening = listening};
    NoMessages messages;
    headless::DemodulateFile(job, messages, nullptr);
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

// Runs the window with ARGS (under WRAPPER, if any) on a display of its own
// with DIR as its folder, presses On, waits until WATCHED (a path glob) has
// more than a second of blocks, then does what ACTION says; returns the
// log, which ends with the exit status. The display is numbered by Xvfb
// once it is ready: xvfb-run -a picks a number before its server starts,
// and a display another test is just closing can be picked.
std::string RunWindow(const std::string& dir, const std::string& action, const std::string& watched,
                      const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {}) {
    const std::string script = dir + "/window.sh";
    std::ofstream(script) << R"sh(
action=$1 watched=$2 folder=$3
shift 3
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$folder/display" 2>>"$folder/xvfb.log" &
xvfb=$!
trap 'kill $xvfb' EXIT
for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
[ -s "$folder/display" ] || { echo "Xvfb did not start"; exit 4; }
export DISPLAY=":$(cat "$folder/display")" PULSE_SOURCE=band.monitor
# nohup's way: the program starts with SIGHUP ignored. SIGINT, which a
# script's background job starts with ignored, is what a terminal gives.
[ "$action" = hup-ignored ] && trap '' HUP
env --default-signal=INT "$@" &
pid=$!
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --name "^Vorlix  SSB$" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window"; exit 3; }
# On, until the recording has a second of blocks (a click the window was
# not ready for yet is lost, so it is repeated).
for _ in $(seq 10); do
  xdotool mousemove --window "$window" 75 284 click 1
  for _ in $(seq 40); do
    size=$(cat $watched 2>/dev/null | wc -c)
    [ "$size" -gt 200000 ] && break 2
    sleep 0.1
  done
done
[ "$size" -gt 200000 ] || echo "the recording did not start"
case $action in
  int)
    kill -INT "$pid" ;;
  hup-ignored)
    kill -HUP "$pid"
    sleep 1
    kill -0 "$pid" 2>/dev/null && echo "alive after HUP"
    kill -INT "$pid" ;;
  slow-close)
    # The program itself, under strace; the first Ctrl-C closes the window,
    # the second comes while the close waits on the disk.
    program=$(xdotool getwindowpid "$window")
    kill -INT "$program"
    for _ in $(seq 100); do
      grep -q "closing the window" "$folder/window.log" && break
      sleep 0.05
    done
    kill -INT "$program" ;;
  int-twice)
    # Two Ctrl-C 0.3 s apart, as an impatient user presses them.
    kill -INT "$pid"
    sleep 0.3
    kill -INT "$pid" ;;
  change-input)
    truncate -s 44 "$CHANGED"
    for _ in $(seq 100); do
      xdotool search --onlyvisible --name "^Vorlix SSB$" >/dev/null 2>&1 && { echo "notice shown"; break; }
      sleep 0.1
    done
    kill -INT "$pid" ;;
esac
wait "$pid"
echo "vorlix-ssb exit status $?"
)sh";
    std::vector<std::string> argv{"sh", script, action, watched, dir};
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(VORLIX_SSB_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    RunToEnd(argv, dir + "/window.log", 90);
    const std::string log = Contents(dir + "/window.log");
    EXPECT_EQ(log.find("the recording did not start"), std::string::npos) << log;
    return log;
}

TEST_P(RecordIq, TheRecordingOfTheBandGivesOfflineWhatTheWindowPlayed) { RecordAndCompare(dir, {}, "", {}); }

// The recording keeps the input as it came; the corrections, which carry
// their state from the first block on, are made again offline from it.
TEST_P(RecordIq, WithTheCorrectionsTheRecordingStillGivesWhatWasHeard) {
    FrontEndOptions corrections;
    corrections.dcBlock = true;
    corrections.iqBalance = IqBalanceMode::kFollow;
    RecordAndCompare(dir, {"--imbalance", "1,3", "--dc", "300,-200"}, "--dc-block --iq-balance", corrections);
}

// The filter without block edges and the AGC carry their state from the
// first block on, like the corrections, and are run again offline.
TEST_P(RecordIq, WithTheCleanFilterAndTheAgcTheRecordingStillGivesWhatWasHeard) {
    RecordAndCompare(dir, {}, "--filter=clean --agc=fast", {},
                     {.filter = FilterKind::kClean, .agc = AgcSpeed::kFast});
}

// What is heard, kept beside the band: one block for each block of the
// band, and what the sound server played from the speakers is found in it
// sample for sample, but for the gaps and restarts of a loaded machine.
TEST_P(RecordIq, TheAudioRecordedIsWhatTheSpeakersPlayed) {
    const std::string audio = dir + "/heard-by-window.flac";
    RecordAndCompare(dir, {}, "--record-audio '" + audio + "'", {});
    const test::Sound recorded = test::ReadSound(audio);
    const test::Sound band = test::ReadSound(dir + "/recorded.wav");
    EXPECT_EQ(recorded.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(recorded.info.frames, band.info.frames);
    const test::Sound heard = test::ReadSound(dir + "/out/heard.wav");
    const Pieces pieces = FindPieces(heard.samples, recorded.samples);
    EXPECT_GT(pieces.heard, 48000u / 256) << "at least a second heard";
    EXPECT_GE(pieces.found, pieces.heard * 9 / 10)
        << pieces.found << " of " << pieces.heard << " pieces of 256 frames found";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".heard-by-window", 0), 0u)
            << "temporary left: " << entry.path();
    }
}

// Ctrl-C in the terminal while recording: the window closes as its close
// button would, and the recording is put in place.
TEST_P(RecordIq, CtrlCWhileRecordingKeepsTheRecording) {
    const std::string recording = dir + "/recorded.wav";
    const std::string audio = dir + "/heard.flac";
    const std::string log =
        RunWindow(dir, "int", dir + "/.recorded.wav.*", {"--record-iq", recording, "--record-audio", audio});
    EXPECT_NE(log.find("closing the window to keep the recording"), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb: " + recording + " holds the "), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb: " + audio + " holds the "), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;

    for (const std::string& kept : {recording, audio}) {
        const test::Sound recorded = test::ReadSound(kept);
        EXPECT_GT(recorded.info.frames, 0) << kept;
        EXPECT_EQ(recorded.info.frames % kBlockFrames, 0) << kept;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".recorded.wav") || name.starts_with(".heard.flac"))
            << "temporary left: " << entry.path();
    }
}

// The window under the signals a terminal or a user sends, and an input
// file changed while it plays; on a private PulseAudio server, with the
// band's own sink as the recording device.
class FilesUnderSignals : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForHeadlessRun(test::ServerKind::kPulseAudio);
        if (!missing.empty()) GTEST_SKIP() << missing;
        server = std::make_unique<test::PrivateSoundServer>(test::ServerKind::kPulseAudio);
        ASSERT_TRUE(server->Start()) << server->Log();
        dir = server->Folder().string();
    }

    // Names in the folder that start with `prefix`.
    std::vector<std::string> Named(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<test::PrivateSoundServer> server;
    std::string dir;
};

// Started under nohup, a hang-up leaves the window and the recording be.
TEST_F(FilesUnderSignals, AnIgnoredHangUpStaysIgnored) {
    const std::string recording = dir + "/recorded.wav";
    const std::string log = RunWindow(dir, "hup-ignored", dir + "/.recorded.wav.*", {"--record-iq", recording});
    EXPECT_NE(log.find("alive after HUP"), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb: " + recording + " holds the "), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;
    EXPECT_GT(test::ReadSound(recording).info.frames, 48000);
}

// A second Ctrl-C while the close waits on a slow disk (every fsync made to
// take 3 s) ends the program at once: no temporary file is left, and the
// first said that nothing of the recording would then be kept.
TEST_F(FilesUnderSignals, ASecondCtrlCDuringASlowCloseLeavesNoTemporaryFile) {
    if (!test::OnPath("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string recording = dir + "/recorded.wav";
    const std::string log = RunWindow(dir, "slow-close", dir + "/.recorded.wav.*", {"--record-iq", recording},
                                      {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                       "inject=fsync:delay_enter=3000000"});
    EXPECT_NE(log.find("closing the window to keep the recording (a second signal ends the program "
                       "at once: nothing of the recording is kept)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vorlix-ssb exit status 130"), std::string::npos) << log;
    EXPECT_EQ(Named(".recorded.wav"), std::vector<std::string>{}) << log;
    EXPECT_FALSE(std::filesystem::exists(recording)) << log;
}

// A radio that hangs (a serial one with nothing on its port: hamlib's
// opening takes many seconds) holds up the radio link's ending at the
// close. The recording is in place before that wait, so two Ctrl-C 0.3 s
// apart, the second during the wait, end the program keeping it.
TEST_F(FilesUnderSignals, TwoCtrlCWhileTheRadioHangsKeepTheRecording) {
    const int port = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    ASSERT_EQ(grantpt(port), 0);
    ASSERT_EQ(unlockpt(port), 0);
    const std::string serial = ptsname(port);
    const std::string recording = dir + "/recorded.wav";
    // hamlib's model of a radio that talks CI-V: it asks and waits a
    // second for each answer while it opens.
    const std::string log = RunWindow(dir, "int-twice", dir + "/.recorded.wav.*",
                                      {"--rig", "3073", "--rig-port", serial, "--record-iq", recording});
    close(port);
    // The second ended the program while it waited for the radio, unless
    // the radio's link let go within the 0.3 s.
    EXPECT_TRUE(log.find("vorlix-ssb exit status 130") != std::string::npos ||
                log.find("vorlix-ssb exit status 0") != std::string::npos)
        << log;
    EXPECT_NE(log.find("vorlix-ssb: " + recording + " holds the "), std::string::npos) << log;
    ASSERT_TRUE(std::filesystem::exists(recording)) << log;
    const test::Sound recorded = test::ReadSound(recording);
    EXPECT_GT(recorded.info.frames, 0);
    EXPECT_EQ(recorded.info.frames % kBlockFrames, 0);
    EXPECT_TRUE(test::ReadWavSizes(recording).Consistent());
    EXPECT_EQ(Named(".recorded.wav"), std::vector<std::string>{}) << log;
}

// The input file cut short while it plays: the window shows why the
// receiver went quiet, by the file's own name, and stays open.
TEST_F(FilesUnderSignals, AnInputChangedWhilePlayingIsShownInTheWindow) {
    ASSERT_TRUE(test::WriteStationBand(dir, 100, "tone=700", "-50")) << Contents(dir + "/band.log");
    const std::string input = dir + "/band.wav";
    const std::string recording = dir + "/recorded.wav";
    setenv("CHANGED", input.c_str(), 1);
    const std::string log =
        RunWindow(dir, "change-input", dir + "/.recorded.wav.*", {"--input", input, "--record-iq", recording});
    unsetenv("CHANGED");
    EXPECT_NE(log.find("notice shown"), std::string::npos) << log;
    EXPECT_NE(log.find("vorlix-ssb: Playing " + input +
                       " stopped: it was changed while playing. The receiver hears silence from now on.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordIq,
                         testing::Values(test::ServerKind::kPulseAudio, test::ServerKind::kPipeWire),
                         [](const testing::TestParamInfo<test::ServerKind>& param) {
                             return test::KindName(param.param);
                         });

}  // namespace
}  // namespace vorlix
