// A simulated sound card for tests: deterministic, no threads, no wall
// clock. The test moves a virtual clock on in frames; while capturing, the
// card fills its looping capture buffer from a signal the test supplies and
// queues a notification through the EventPoster each time the capture
// position passes a notification offset; while playing, the play cursor
// moves on through the looping output buffer and every frame heard is
// recorded. Every operation is logged (see logging_sound.h for the entries),
// and any operation can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/operation_log.h"
#include "audio/sound.h"

namespace vorlix::audio {

struct SimCardState;

class SimSoundCard {
public:
    // Left and right sample of the capture signal at a frame of the clock.
    using Signal = std::function<std::pair<int16_t, int16_t>(int64_t frame)>;

    struct HeardFrame {
        int64_t frame;     // clock
        int32_t position;  // byte offset in the output buffer it was played from
        int16_t left, right;
    };

    explicit SimSoundCard(EventPoster& poster,
                          std::shared_ptr<OperationLog> log = std::make_shared<OperationLog>());
    ~SimSoundCard();

    // The root object, as the window's CreateSoundRoot hands it out; fails
    // (logged as "CreateSoundRoot()") when "CreateSoundRoot" is made to fail.
    std::shared_ptr<SoundRoot> CreateRoot();

    // Failures by operation name as logged without arguments, for example
    // "OutputBuffer.Play" or "Root.CreateCaptureDevice": the next `times`
    // calls (or every call, times < 0) throw SoundError.
    void Fail(const std::string& operation, int times = -1);
    void HealAll();

    // The signal the card captures (silence until set).
    void SetCaptureSignal(Signal signal);
    // Moves the clock on: capture and playback run for `frames` frames.
    void Advance(int64_t frames);
    int64_t Now() const;

    // How far the write cursor runs ahead of the play cursor while playing,
    // in bytes (default 1920, 10 ms). While stopped both cursors are equal.
    void SetWriteLead(int32_t bytes);
    // Puts the play cursor somewhere, as if playback had got there.
    void SetPlayCursor(int32_t bytes);

    bool Capturing() const;
    bool Playing() const;
    int32_t CapturePosition() const;
    const std::vector<HeardFrame>& Heard() const;
    // The output buffer as it stands, 16-bit samples interleaved.
    std::vector<int16_t> OutputContents() const;
    size_t LiveEvents() const;

    OperationLog& Log() { return *log_; }
    std::shared_ptr<OperationLog> LogHandle() { return log_; }

private:
    std::shared_ptr<OperationLog> log_;
    std::shared_ptr<SimCardState> state_;
};

}  // namespace vorlix::audio
