/*
 * Builds the PulseAudio sound root and the device objects it hands out. The root owns one
 * PulseCore connection and one EventTable. Each device copies the core pointer, so buffers made
 * later keep the connection after the root is released. Output devices make output buffers on the
 * sink they were created with. Capture devices make buffers filled from the supplied CaptureSource
 * when there is one, and from the named recording source otherwise. Device names are checked with
 * the server before a device object is made, except for capture devices that have a recording.
 */
#include "audio/pulse/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <utility>

#include "audio/event_table.h"
#include "audio/pulse/pulse_devices.h"
#include "audio/pulse/pulse_capture_buffer.h"
#include "audio/pulse/pulse_core.h"
#include "audio/pulse/pulse_output_buffer.h"
#include "audio/pulse/source_capture_buffer.h"

namespace vorlix::audio {
namespace {

class PulseOutputDevice : public OutputDevice {
public:
    PulseOutputDevice(std::shared_ptr<PulseCore> core, std::string sink)
        : core_(std::move(core)), sink_(std::move(sink)) {}
    // There is no other program to give way to.
    void SetCooperativeLevel(intptr_t, int32_t) override {}
    std::shared_ptr<OutputBuffer> CreateSoundBuffer(const BufferDesc& desc) override {
        return MakePulseOutputBuffer(core_, desc, sink_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string sink_;
};

class PulseCaptureDevice : public CaptureDevice {
public:
    PulseCaptureDevice(std::shared_ptr<PulseCore> core, std::string source,
                       std::shared_ptr<CaptureSource> recording, std::weak_ptr<EventTable> events)
        : core_(std::move(core)), source_(std::move(source)), recording_(std::move(recording)),
          events_(std::move(events)) {}
    std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) override {
        // A supplied recording takes precedence, so source_ is not used (and was never checked)
        // whenever recording_ is set.
        if (recording_) return MakeSourceCaptureBuffer(core_, desc, recording_, events_);
        return MakePulseCaptureBuffer(core_, desc, source_, events_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string source_;
    std::shared_ptr<CaptureSource> recording_;
    // Only a weak reference, so capture buffers do not keep the root's event table alive.
    std::weak_ptr<EventTable> events_;
};

class PulseRoot : public SoundRoot {
public:
    PulseRoot(std::shared_ptr<PulseCore> core, std::shared_ptr<CaptureSource> recording)
        : core_(std::move(core)), recording_(std::move(recording)) {}

    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        // The name is checked once, before the device object exists, and is then reused unchanged
        // for every buffer it makes.
        CheckDevice(*core_, "Root.CreateOutputDevice", device, true);
        return std::make_shared<PulseOutputDevice>(core_, device);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        // A recording in place of the sound card needs no recording device.
        if (!recording_) CheckDevice(*core_, "Root.CreateCaptureDevice", device, false);
        return std::make_shared<PulseCaptureDevice>(core_, device, recording_, events_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override { return events_->Create(target); }
    void DestroyEvent(int32_t eventId) override { events_->Destroy(eventId); }
    void SetDeviceNotices(std::function<void(const std::string&)> show) override {
        notices_ = std::make_shared<NoticeTarget>(std::move(show));
        // The watch is read by the library's thread, so its notice target is swapped under the
        // main-loop lock. Holding notices_ here keeps the new target alive as long as the root.
        Lock lock(core_->Loop());
        core_->Watch().SetNotices(notices_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<CaptureSource> recording_;
    std::shared_ptr<EventTable> events_ = std::make_shared<EventTable>();
    // The watch's work, queued for the window, holds it only weakly: the
    // buffers may keep the connection after the root is released.
    std::shared_ptr<NoticeTarget> notices_;
};

}  // namespace

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName) {
    // Each call makes its own PulseCore, and so its own connection. A null recording makes capture
    // devices use real recording sources.
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), nullptr);
}

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName,
                                                std::shared_ptr<CaptureSource> source) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), std::move(source));
}

}  // namespace vorlix::audio
