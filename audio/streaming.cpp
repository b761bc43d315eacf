#include "audio/streaming.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "receiver/front_end/swap_iq.h"

namespace vorlix::audio {
namespace {

constexpr const char* kNoDevicesText = "Unable to start DirectSound. Check proper sound card installation";

constexpr int32_t kCaptureFrames = 4096;
constexpr int32_t kOutputFlags = kBufferFlagExactPlayCursor | kBufferFlagGlobalFocus;
constexpr int32_t kRingBlocks = 4;
constexpr int32_t kRestartAfterBlocks = 3;
constexpr int32_t kLoopGroup = 20;
constexpr double kLateCycleSeconds = 0.064;  // a block and a half

// A sound object that a silent set-up failure left unset fails the first
// operation that needs it, like any other sound failure.
template <class T>
T& Need(const std::shared_ptr<T>& object, const char* name) {
    if (!object) throw SoundError(std::string(name) + " was not created");
    return *object;
}

}  // namespace

Streaming::Streaming(ReceiverState& state, WindowServices& window) : st_(state), window_(window) {}

bool Streaming::CreateDevices() {
    // Each step runs even when an earlier one failed; only the two device
    // creations decide whether the program can start. The user learns why,
    // each different reason once.
    std::string reasons;
    const auto failed = [&](const SoundError& e) {
        if (reasons.find(e.what()) == std::string::npos) reasons += std::string(e.what()) + "\n";
    };
    try {
        if (!st_.dxMain) st_.dxMain = window_.CreateSoundRoot();
        st_.dsOut = st_.dxMain->CreateOutputDevice(sink_);
    } catch (const SoundError& e) {
        failed(e);
    }
    try {
        if (!st_.dxMain) st_.dxMain = window_.CreateSoundRoot();
        st_.dscIn = st_.dxMain->CreateCaptureDevice(source_);
    } catch (const SoundError& e) {
        failed(e);
    }
    if (!reasons.empty()) {
        reasons.pop_back();
        window_.ShowMessageWithReason(kProgramName, kNoDevicesText, reasons);
        window_.EndProgram();
        return false;
    }

    // A device that goes and comes while the receiver runs is no failure:
    // the user is told where the sound went, and streaming goes on.
    st_.dxMain->SetDeviceNotices([this](const std::string& text) { window_.ShowNotice(text); });

    try {
        st_.dsOut->SetCooperativeLevel(window_.NativeHandle(), kCooperativePriority);
    } catch (const SoundError&) {
    }

    PcmFormat& format = st_.capDesc.format;
    format.formatTag = 1;
    format.channels = 2;
    format.samplesPerSec = 48000;
    format.bitsPerSample = 16;
    format.blockAlign =
        static_cast<int16_t>(std::nearbyint(format.bitsPerSample / 8.0 * static_cast<double>(format.channels)));
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;

    st_.capDesc.flags = 0;
    st_.capDesc.bufferBytes = format.blockAlign * kCaptureFrames;
    st_.halfBytes = st_.capDesc.bufferBytes / 2;

    try {
        st_.dscbIn = st_.dscIn->CreateCaptureBuffer(st_.capDesc);
    } catch (const SoundError&) {
    }

    st_.outDesc.format = st_.capDesc.format;
    st_.outDesc.bufferBytes = st_.capDesc.bufferBytes * 2;
    st_.outDesc.flags = kOutputFlags;

    try {
        st_.dsbOut = st_.dsOut->CreateSoundBuffer(st_.outDesc);
    } catch (const SoundError&) {
    }
    return true;
}

bool Streaming::SetEvents() {
    try {
        SoundRoot& root = Need(st_.dxMain, "the sound root");
        st_.eventIds[0] = root.CreateEvent(window_.CallbackTarget());
        st_.eventIds[1] = root.CreateEvent(window_.CallbackTarget());
        st_.notifyPos[0] = {st_.capDesc.bufferBytes / 2 - 1, st_.eventIds[0]};
        st_.notifyPos[1] = {st_.capDesc.bufferBytes - 1, st_.eventIds[1]};
        Need(st_.dscbIn, "the capture buffer").SetNotificationPositions(2, st_.notifyPos.data());
    } catch (const SoundError& e) {
        ReleaseObjects();
        Fatal("Setting up the capture notifications", e);
        return false;
    }
    return true;
}

void Streaming::ShutDown() {
    try {
        if (st_.running) {
            Need(st_.dsbOut, "the output buffer").Stop();
            Need(st_.dscbIn, "the capture buffer").Stop();
        }
        // A notification already queued still runs its cycle here, while the
        // buffers exist; only then is its event destroyed.
        for (const int32_t id : st_.eventIds) {
            window_.ProcessPendingEvents();
            if (id != 0) Need(st_.dxMain, "the sound root").DestroyEvent(id);
        }
    } catch (const SoundError& e) {
        ReleaseObjects();
        Fatal("Closing the sound devices", e);
        return;
    }
    ReleaseObjects();
}

void Streaming::ReleaseObjects() {
    st_.dxMain.reset();
    st_.dsOut.reset();
    st_.dscIn.reset();
    st_.dsbOut.reset();
    st_.dscbIn.reset();
}

void Streaming::DirectXEvent8_DXCallback(int32_t eventid) {
    StartTimer();
    const int32_t previousHalf = st_.captureHalf;
    if (eventid == st_.eventIds[0]) {
        st_.captureHalf = 0;
    } else if (eventid == st_.eventIds[1]) {
        st_.captureHalf = 1;
    }
    const bool loopTime = std::getenv("VORLIX_LOOP_TIME") != nullptr;
    // The other half's notification was folded into one still waiting: the
    // window came too late to read a block before capture overwrote it.
    // Unless the ring starts again, it holds a block less lead from here on.
    if (loopTime && st_.running && !st_.restartPending && st_.captureHalf == previousHalf) {
        std::fprintf(stderr, "Capture half %d twice in a row: a block of the band was lost\n", st_.captureHalf);
    }

    const char* step = "reading the capture buffer";
    try {
        Need(st_.dscbIn, "the capture buffer")
            .ReadBuffer(st_.captureHalf * st_.halfBytes, st_.halfBytes, st_.inSamples.data(), 0);
        if (swapIq_) SwapIq(std::span(st_.inSamples).first<kBlockSamples>());
        if (tap_ != nullptr) tap_->Captured(st_.inSamples.data(), kBlockSamples);
        for (const std::string& notice : path_.Process(st_, window_)) window_.ShowNotice(notice);

        st_.outStart = st_.outBlock * st_.halfBytes;
        st_.outEnd = st_.outStart + st_.halfBytes - 1;
        step = "reading the output cursors";
        OutputBuffer& out = Need(st_.dsbOut, "the output buffer");
        out.GetCurrentPosition(st_.cursorPos);

        if (loopTime && !st_.restartPending) {
            // What of the ring is still to be played: the block about to be
            // written starts this far past the play cursor.
            const int32_t ring = st_.outDesc.bufferBytes;
            const int32_t lead = (st_.outStart - st_.cursorPos.playPos + ring) % ring;
            std::fprintf(stderr, "Lead: %.1f ms\n", lead * 1000.0 / st_.outDesc.format.avgBytesPerSec);
        }

        // A cursor inside the block about to be written means processing has
        // fallen behind playback: start the ring again at byte 0.
        const auto inside = [&](int32_t pos) { return pos >= st_.outStart && pos <= st_.outEnd; };
        if (inside(st_.cursorPos.writePos) || inside(st_.cursorPos.playPos)) {
            if (loopTime) {
                std::fprintf(stderr, "Overlap restart: play cursor %d, write cursor %d, block at %d\n",
                             st_.cursorPos.playPos, st_.cursorPos.writePos, st_.outStart);
            }
            // A ring that plays goes on while the restart is due, right
            // behind the blocks written since the hit, and a late cycle
            // then hits again. Counted on from the first hit, playback
            // would start with only the blocks written since the second, a
            // block short of its lead for as long as it plays on: each hit
            // starts the count afresh, so that three fresh blocks lie ahead
            // of the restart. A stopped ring's cursor stands still, and
            // there a hit keeps the count, or it would hit for ever.
            if (ringPlaying_) st_.restartCount = 0;
            st_.restartPending = true;
            st_.outBlock = 0;
            st_.outStart = 0;
        }

        step = "writing the output buffer";
        out.WriteBuffer(st_.outStart, st_.halfBytes, st_.outSamples.data(), 0);
        if (playbackTap_ != nullptr) playbackTap_->Played(st_.outSamples.data(), kBlockSamples);
        st_.outBlock = st_.outBlock >= kRingBlocks - 1 ? 0 : st_.outBlock + 1;

        if (st_.restartPending) {
            ++st_.restartCount;
            if (st_.restartCount == kRestartAfterBlocks) {
                st_.restartPending = false;
                st_.restartCount = 0;
                step = "starting playback";
                out.SetCurrentPosition(0);
                out.Play(kStartLooping);
                ringPlaying_ = true;
            }
        }
    } catch (const SoundError& e) {
        StreamingFailed(step, e);
        return;
    }
    StopTimer();
}

void Streaming::On() {
    failureShown_ = false;
    try {
        Need(st_.dscbIn, "the capture buffer").Start(kStartLooping);
    } catch (const SoundError& e) {
        StreamingFailed("starting capture", e);
        return;
    }
    // An output buffer that could not be made at start-up (the server was
    // busy, the device was held elsewhere) is tried again, rather than
    // failing every On until the program restarts.
    if (!st_.dsbOut && st_.dsOut) {
        try {
            st_.dsbOut = st_.dsOut->CreateSoundBuffer(st_.outDesc);
        } catch (const SoundError& e) {
            StreamingFailed("making the output buffer", e);
            return;
        }
    }
    st_.running = true;
    st_.restartPending = true;
    st_.outBlock = 0;
}

void Streaming::Off() {
    st_.running = false;
    ringPlaying_ = false;
    if (tap_ != nullptr) tap_->Stopped();
    if (playbackTap_ != nullptr) playbackTap_->Stopped();
    path_.Stopped();
    st_.restartPending = false;
    try {
        Need(st_.dscbIn, "the capture buffer").Stop();
    } catch (const SoundError& e) {
        StreamingFailed("stopping capture", e);
        return;
    }
    try {
        Need(st_.dsbOut, "the output buffer").Stop();
    } catch (const SoundError& e) {
        StreamingFailed("stopping playback", e);
    }
}

void Streaming::StreamingFailed(std::string_view what, const SoundError& error) {
    // Stop as Off would; the sound system may be gone altogether, so further
    // failures here change nothing.
    st_.running = false;
    st_.restartPending = false;
    ringPlaying_ = false;
    try {
        if (st_.dscbIn) st_.dscbIn->Stop();
    } catch (const SoundError&) {
    }
    try {
        if (st_.dsbOut) st_.dsbOut->Stop();
    } catch (const SoundError&) {
    }
    // Notifications already queued fail the same way; one message is enough.
    if (failureShown_) return;
    failureShown_ = true;
    window_.ShowMessage(kProgramName, "Sound streaming stopped: " + std::string(what) + " failed (" +
                                          error.what() + "). Press On to try again.");
}

void Streaming::Fatal(std::string_view what, const SoundError& error) {
    window_.ShowMessage(kProgramName,
                        std::string(what) + " failed (" + error.what() + "). " + kProgramName + " has to end.");
    window_.EndProgram();
}

void Streaming::StartTimer() {
    const double previous = st_.tStart;
    st_.tStart = window_.ClockSeconds();
    // A cycle that comes much later than a block after the one before tells,
    // in a soak, whether a gap began before this program got its turn.
    if (st_.running && previous > 0 && st_.tStart - previous > kLateCycleSeconds &&
        std::getenv("VORLIX_LOOP_TIME") != nullptr) {
        std::fprintf(stderr, "Late cycle: %.0f ms after the one before\n", (st_.tStart - previous) * 1000);
    }
}

void Streaming::StopTimer() {
    st_.tEnd = window_.ClockSeconds();
    st_.loopCount = st_.loopCount == kLoopGroup - 1 ? 0 : st_.loopCount + 1;
    if (st_.loopCount == 0) {
        st_.loopTimeSum = st_.loopTimeSum / kLoopGroup;
        meanLoopTime_ = st_.loopTimeSum;
        if (std::getenv("VORLIX_LOOP_TIME") != nullptr) {
            std::fprintf(stderr, "Average Loop Time: %.6f\n", meanLoopTime_);
        }
        st_.loopTimeSum = st_.tEnd - st_.tStart;
    } else {
        st_.loopTimeSum = st_.loopTimeSum + st_.tEnd - st_.tStart;
    }
}

}  // namespace vorlix::audio
