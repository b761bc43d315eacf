// Device set-up and shut-down, and the streaming cycle that moves each
// captured block through the demodulation chain into a ring of four output
// blocks. All of it runs on the window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "audio/capture_tap.h"
#include "audio/playback_tap.h"
#include "audio/window_services.h"
#include "receiver/receiver_state.h"
#include "receiver/sideband_path.h"

namespace vorlix::audio {

class Streaming {
public:
    Streaming(ReceiverState& state, WindowServices& window);

    // Load, first. Opens the default devices and creates the two buffers.
    // Returns false when the devices could not be opened: the user has been
    // told and EndProgram has been called, so the caller runs nothing more.
    bool CreateDevices();
    // Load, second: the two capture notifications. Returns false when that
    // failed: the user has been told and EndProgram has been called.
    bool SetEvents();
    // Unload: stops what runs, destroys the events, releases the objects.
    void ShutDown();

    // One cycle, for the capture notification `eventid`.
    void DirectXEvent8_DXCallback(int32_t eventid);
    // The On and Off buttons.
    void On();
    void Off();

    void StartTimer();
    void StopTimer();

    // Gets every block the cycle reads, and the Off button; null: none.
    void SetCaptureTap(CaptureTap* tap) { tap_ = tap; }
    void SetPlaybackTap(PlaybackTap* tap) { playbackTap_ = tap; }

    // Mean cycle time, seconds, of the last complete group of 20 cycles;
    // 0 before the first. Also written to stderr as "Average Loop Time: ..."
    // when the environment variable VORLIX_LOOP_TIME is set, as is every
    // overlap restart.
    double MeanLoopTime() const { return meanLoopTime_; }

    // Exchanges the channels of every captured block as it is read, for
    // front ends that deliver Q on the left.
    void SetSwapIq(bool swap) { swapIq_ = swap; }
    // The devices CreateDevices opens, by the sound server's names; empty
    // for the server's own choice.
    void SetDevices(std::string source, std::string sink) {
        source_ = std::move(source);
        sink_ = std::move(sink);
    }

    // Every block takes this way into the chain, after the exchange and
    // the tap, which so keep the band as captured; what its front-end
    // stage finds wrong with the input is shown as a notice. The chain
    // alone on the lower sideband until one is set.
    void SetSidebandPath(SidebandPath path) { path_ = std::move(path); }
    SidebandPath& sidebandPath() { return path_; }
    const SidebandPath& sidebandPath() const { return path_; }

private:
    // A sound operation failed in the cycle, On or Off: stop streaming as Off
    // would and tell the user, once until the next On.
    void StreamingFailed(std::string_view what, const SoundError& error);
    // A failure the program cannot go on from (set-up of the events, shut-down).
    void Fatal(std::string_view what, const SoundError& error);
    void ReleaseObjects();

    ReceiverState& st_;
    WindowServices& window_;
    bool failureShown_ = false;
    CaptureTap* tap_ = nullptr;
    PlaybackTap* playbackTap_ = nullptr;
    bool swapIq_ = false;
    std::string source_;
    std::string sink_;
    SidebandPath path_;
    double meanLoopTime_ = 0;
    bool ringPlaying_ = false;  // the output ring was started and not stopped since
};

}  // namespace vorlix::audio
