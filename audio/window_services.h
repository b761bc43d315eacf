// What the device set-up, the shut-down and the streaming cycle ask of the
// main window. The Qt window implements it; tests implement it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/sound.h"
#include "receiver/dsp.h"

namespace vorlix::audio {

// Title of the program's messages.
inline constexpr const char* kProgramName = "Vorlix SSB";

class WindowServices : public DspHost {
public:
    // The root sound object, made on first use; throws SoundError when the
    // sound system cannot be reached.
    virtual std::shared_ptr<SoundRoot> CreateSoundRoot() = 0;
    virtual intptr_t NativeHandle() = 0;
    // The window, as the target of capture notifications.
    virtual DirectXEvent8& CallbackTarget() = 0;
    // Runs the window's queued events, capture notifications included,
    // before returning.
    virtual void ProcessPendingEvents() = 0;
    // Ends the program at once. The real window does not return; a test's
    // may, and then the caller runs nothing more.
    virtual void EndProgram() = 0;
    // Monotonic clock, seconds.
    virtual double ClockSeconds() = 0;
    // A message with what lay behind it, one reason a line, for a user who
    // has to find out what went wrong. Shows the text alone unless a window
    // does more.
    virtual void ShowMessageWithReason(std::string_view title, std::string_view text,
                                       std::string_view /*reason*/) {
        ShowMessage(title, text);
    }
    // Something the user should know while the receiver keeps running, such
    // as a fault of the input or of a recording. Must return at once and
    // run no other event before it does; a window shows it beside itself.
    virtual void ShowNotice(std::string_view text) { ShowMessage(kProgramName, text); }
};

}  // namespace vorlix::audio
