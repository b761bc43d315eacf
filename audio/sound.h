// The sound layer: the few sound-card operations the receiver uses, on
// looping buffers addressed in bytes. Implemented on PulseAudio for real use
// and by a simulated card for tests. Every failed operation throws SoundError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "receiver/receiver_state.h"

namespace vorlix::audio {

// A failed sound operation; what() names the operation and the reason.
class SoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int32_t kStartLooping = 1;  // Start and Play flag
inline constexpr int32_t kCooperativePriority = 2;

// The checks every implementation makes of the arguments its callers pass:
// a byte range inside a buffer of `size` bytes with flags 0, and the only
// way of starting that is offered, looping.
inline void CheckRange(int32_t start, int32_t bytes, size_t size, int32_t flags, const std::string& operation) {
    if (start < 0 || bytes < 0 || static_cast<size_t>(start) + static_cast<size_t>(bytes) > size ||
        flags != 0) {
        throw SoundError(operation + ": bytes " + std::to_string(start) + " + " + std::to_string(bytes) +
                         " lie outside the buffer of " + std::to_string(size));
    }
}

inline void CheckLooping(int32_t flags, const std::string& operation) {
    if (flags != kStartLooping) throw SoundError(operation + ": only looping is offered");
}

// The target of capture notifications: the main window.
class DirectXEvent8 {
public:
    virtual ~DirectXEvent8() = default;
    virtual void DirectXEvent8_DXCallback(int32_t eventid) = 0;
};

// Hands work to the window's thread as a queued event. The sound layer's own
// threads use it to deliver notifications; they never call the window directly.
class EventPoster {
public:
    virtual ~EventPoster() = default;
    virtual void Post(std::function<void()> work) = 0;
};

class CaptureBuffer {
public:
    virtual ~CaptureBuffer() = default;
    // While capturing, each time the capture position passes an entry's
    // offset that entry's event is signalled.
    virtual void SetNotificationPositions(int32_t count, const NotifyPosition* positions) = 0;
    // flags kStartLooping: capture wraps from the last byte to byte 0 until stopped.
    virtual void Start(int32_t flags) = 0;
    virtual void Stop() = 0;
    // Copies `bytes` bytes from offset `start` into dest; flags 0.
    virtual void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) = 0;
};

class OutputBuffer {
public:
    virtual ~OutputBuffer() = default;
    // playPos: the byte the sound card takes next; writePos: the first
    // byte not yet handed to it. Both 0..size-1.
    virtual void GetCurrentPosition(CursorPositions& cursors) = 0;
    virtual void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) = 0;
    virtual void SetCurrentPosition(int32_t position) = 0;
    // flags kStartLooping: plays from the play cursor, wrapping, until stopped.
    virtual void Play(int32_t flags) = 0;
    virtual void Stop() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual void SetCooperativeLevel(intptr_t window, int32_t level) = 0;
    virtual std::shared_ptr<OutputBuffer> CreateSoundBuffer(const BufferDesc& desc) = 0;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) = 0;
};

// Root object: opens the default devices and makes notification events.
class SoundRoot {
public:
    virtual ~SoundRoot() = default;
    // An empty device name means the default playback / recording device.
    virtual std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) = 0;
    virtual std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) = 0;
    // A non-zero identifier; each signal calls target.DirectXEvent8_DXCallback
    // with it, on the window's thread.
    virtual int32_t CreateEvent(DirectXEvent8& target) = 0;
    // After this the event calls back no more, also for signals already queued.
    virtual void DestroyEvent(int32_t eventId) = 0;
    // What became of the devices while the root lives (one went away and
    // the server moved a stream elsewhere, it came back, the input hears
    // the receiver's own output), told as a sentence or two naming them.
    // `show` runs on the window's thread, as queued work, and no more once
    // the root is released. A card that cannot lose its devices says nothing.
    virtual void SetDeviceNotices(std::function<void(const std::string&)> /*show*/) {}
};

}  // namespace vorlix::audio
