// vorlix-ssb --record-iq through the real window on a private sound server:
// the recording, run through the offline chain, gives what was heard.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "private_pulse_server.h"
#include "receiver/dsp.h"
#include "receiver/message_box.h"
#include "support/wav_files.h"
#include "tools/demod_file.h"

namespace vorlix {
namespace {

using test::Contents;
using test::EndToEnd;
using test::RunToEnd;

class NoMessages : public MessageBox {
public:
    void ShowMessage(std::string_view, std::string_view text) override {
        ADD_FAILURE() << text;
    }
};

// The frames of `heard` that lie in stretches equal sample for sample to
// stretches of `offline`, wherever each starts: a restart of the output
// ring repeats or skips blocks but plays each block as it was.
size_t FramesMatched(const std::vector<int16_t>& heard, const std::vector<int16_t>& offline) {
    constexpr size_t kProbe = 256;  // frames that pin down where a stretch lies
    size_t matched = 0;
    const size_t heardFrames = heard.size() / 2;
    const size_t offlineFrames = offline.size() / 2;
    for (size_t h = 0; h + kProbe <= heardFrames;) {
        bool quiet = true;
        for (size_t i = 0; i < kProbe && quiet; ++i) quiet = heard[2 * (h + i)] == 0;
        size_t found = 0;
        for (size_t o = 0; o + kProbe <= offlineFrames && !quiet; ++o) {
            size_t n = 0;
            while (h + n < heardFrames && o + n < offlineFrames &&
                   heard[2 * (h + n)] == offline[2 * (o + n)] &&
                   heard[2 * (h + n) + 1] == offline[2 * (o + n) + 1]) {
                ++n;
            }
            if (n >= kProbe) {
                found = n;
                break;
            }
        }
        matched += found;
        h += std::max(found, kProbe);
    }
    return matched;
}

TEST_F(EndToEnd, TheRecordingOfTheBandGivesOfflineWhatTheWindowPlayed) {
    const int16_t position = 20;
    ASSERT_TRUE(test::WriteStationBand(dir, position, "tone=700@-12", "-50"))
        << Contents(dir + "/band.log");

    // The window as the user starts it with the option.
    const std::string recording = dir + "/recorded.wav";
    const std::string receiver = dir + "/receiver.sh";
    std::ofstream(receiver) << "#!/bin/sh\nexec '" << VORLIX_SSB_EXE << "' --record-iq '"
                            << recording << "'\n";
    chmod(receiver.c_str(), 0755);
    const int status = RunToEnd({VORLIX_RECEIVE_HEADLESS, receiver, dir + "/band.wav",
                                 std::to_string(position), "3", dir + "/out"},
                                dir + "/run.log", 120);
    ASSERT_EQ(status, 0) << Contents(dir + "/run.log") << Contents(dir + "/out/receive.log");
    EXPECT_NE(Contents(dir + "/out/receive.log").find("vorlix-ssb: " + recording + " holds the "),
              std::string::npos)
        << Contents(dir + "/out/receive.log");

    const test::Sound recorded = test::ReadSound(recording);
    EXPECT_GT(recorded.info.frames, 3 * 48000);
    EXPECT_EQ(recorded.info.frames % kBlockFrames, 0);

    tools::DemodJob job{.input = recording, .output = dir + "/offline.wav", .tuning = position,
                        .gain = std::nullopt, .spectrum = ""};
    NoMessages messages;
    tools::DemodulateFile(job, messages, nullptr);
    const test::Sound offline = test::ReadSound(job.output);
    const test::Sound heard = test::ReadSound(dir + "/out/heard.wav");

    // The window retunes block by block while the keys are pressed, so only
    // what it played once tuned is the offline chain's at one position: the
    // three seconds recorded from the speakers, less the sound server's
    // buffering at either end.
    const size_t matched = FramesMatched(heard.samples, offline.samples);
    EXPECT_GT(matched, 48000u * 5 / 2) << "frames equal sample for sample, of "
                                       << heard.info.frames << " heard";
}

}  // namespace
}  // namespace vorlix
