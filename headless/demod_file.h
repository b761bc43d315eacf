// Streams a recording of I/Q through the receiver's demodulation chain,
// block by block as the sound card would deliver it, into a WAV file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "receiver/front_end/front_end_options.h"
#include "receiver/listening/listening_options.h"
#include "receiver/message_box.h"

namespace vorlix::headless {

struct DemodJob {
    std::string input;
    std::string output;
    int16_t tuning = 0;            // tuning slider position, 0..1700, as the window shows it
    std::optional<double> gain;    // linear; unset as in a newly opened window
    std::string spectrum;          // PNG of the display after the last block; empty: none
    bool swapIq = false;           // exchange the input's channels as they are read
    bool usb = false;              // hear the upper sideband: the chain runs on the mirrored band
    FrontEndOptions frontEnd{};    // corrections of the input, as in the window
    ListeningOptions listening{};  // filter, AGC and S9, as in the window
};

// The title under which DemodulateFile passes on what the input checks find.
inline constexpr const char* kDemodNoticeTitle = "vorlix-demod";

// Told how far the run has come, once per run of blocks.
class DemodProgress {
public:
    virtual ~DemodProgress() = default;
    // `total` is what the input announces, 0 or less when unknown.
    virtual void Update(int64_t framesDone, int64_t total) = 0;
};

// Told the signal level as the input goes by.
class DemodLevels {
public:
    virtual ~DemodLevels() = default;
    // The mean power in the passband over frames (from, to] of the input,
    // dB of full scale: each whole second, then what is left at the end.
    virtual void Level(int64_t fromFrame, int64_t toFrame, double dbfs) = 0;
};

// Writes job.output only when complete; an existing file stays as it was
// on failure. Throws UsageError when the output is the input, FileError
// when a file cannot be read or written. `messages` receives what the
// receiver core has to tell the user, and, titled kDemodNoticeTitle, what
// the input checks find, each once, as the blocks go by. `levels`, when
// given, is told the signal level.
void DemodulateFile(const DemodJob& job, MessageBox& messages, DemodProgress* progress,
                    DemodLevels* levels = nullptr);

}  // namespace vorlix::headless
