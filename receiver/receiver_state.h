// The receiver's one record: everything kept between events, owned by the
// main window and touched only on the window's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vorlix {

// Sound objects are handles into the sound layer. The core only stores them,
// so it names the types without knowing them and builds and runs without
// the sound layer (tools, tests, benchmarks).
namespace audio {
class SoundRoot;
class OutputDevice;
class CaptureDevice;
class OutputBuffer;
class CaptureBuffer;
}  // namespace audio

// PCM format, fields in the order of the classic wave format header.
struct PcmFormat {
    int16_t formatTag = 0;  // 1 = PCM
    int16_t channels = 0;
    int32_t samplesPerSec = 0;  // frames per second
    int32_t avgBytesPerSec = 0;
    int16_t blockAlign = 0;  // bytes per frame
    int16_t bitsPerSample = 0;
    int16_t extraSize = 0;
    bool operator==(const PcmFormat&) const = default;
};

struct BufferDesc {
    int32_t flags = 0;
    int32_t bufferBytes = 0;
    PcmFormat format;
    bool operator==(const BufferDesc&) const = default;
};

// Output buffer flags: report the play cursor exactly; keep playing while
// another window has the focus.
inline constexpr int32_t kBufferFlagExactPlayCursor = 0x10000;
inline constexpr int32_t kBufferFlagGlobalFocus = 0x8000;

struct NotifyPosition {
    int32_t offset = 0;   // byte offset in the capture buffer
    int32_t eventId = 0;  // 0: no event
    bool operator==(const NotifyPosition&) const = default;
};

struct CursorPositions {
    int32_t playPos = 0;   // bytes
    int32_t writePos = 0;  // bytes
};

inline constexpr int kTransformSize = 4096;
inline constexpr int kBlockFrames = 2048;
inline constexpr int kBlockSamples = 2 * kBlockFrames;  // interleaved left, right

struct ReceiverState {
    // Sound objects, released in this order when the window closes.
    std::shared_ptr<audio::SoundRoot> dxMain;
    std::shared_ptr<audio::OutputDevice> dsOut;
    std::shared_ptr<audio::CaptureDevice> dscIn;
    std::shared_ptr<audio::OutputBuffer> dsbOut;
    std::shared_ptr<audio::CaptureBuffer> dscbIn;

    BufferDesc capDesc;
    BufferDesc outDesc;
    std::array<int32_t, 2> eventIds{};
    std::array<NotifyPosition, 2> notifyPos{};
    CursorPositions cursorPos;

    // Sample blocks: 2048 frames interleaved left (real), right (imaginary).
    // Index 4096 is never filled or sent.
    std::array<int16_t, kBlockSamples + 1> inSamples{};
    std::array<int16_t, kBlockSamples + 1> outSamples{};

    // Work arrays of the signal chain. Never cleared as a whole: entries a
    // block does not rewrite carry over to the next block. Aligned to cache
    // lines, so that the transform's vector accesses never straddle two.
    alignas(64) std::array<float, kTransformSize> re1{};
    alignas(64) std::array<float, kTransformSize> im1{};
    alignas(64) std::array<float, kTransformSize> re2{};
    alignas(64) std::array<float, kTransformSize> im2{};

    // Streaming cycle.
    int32_t halfBytes = 0;
    int32_t captureHalf = 0;
    int32_t outBlock = 0;
    int32_t outStart = 0;
    int32_t outEnd = 0;
    bool running = false;
    bool restartPending = false;
    int32_t restartCount = 0;

    // Loop-time statistics, seconds.
    double tStart = 0;
    double tEnd = 0;
    int32_t loopCount = 0;
    double loopTimeSum = 0;

    // Linear output gain; unset until the first block or the first move of
    // the gain slider, and an unset gain compares as 0.
    std::optional<double> gain;
};

}  // namespace vorlix
