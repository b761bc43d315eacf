#include "audio/pulse/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <utility>

#include "audio/event_table.h"
#include "audio/pulse/pulse_capture_buffer.h"
#include "audio/pulse/pulse_core.h"
#include "audio/pulse/pulse_output_buffer.h"
#include "audio/pulse/source_capture_buffer.h"

namespace vorlix {
namespace {

using pulse::Lock;
using pulse::MakePulseCaptureBuffer;
using pulse::MakePulseOutputBuffer;
using pulse::MakeSourceCaptureBuffer;
using pulse::PulseCore;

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
        if (recording_) return MakeSourceCaptureBuffer(core_, desc, recording_, events_);
        return MakePulseCaptureBuffer(core_, desc, source_, events_);
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string source_;
    std::shared_ptr<CaptureSource> recording_;
    std::weak_ptr<EventTable> events_;
};

// Answers of the server's introspection, filled on the library's thread.
struct Lookup {
    pa_threaded_mainloop* loop = nullptr;
    std::string defaultSink, defaultSource;
    bool found = false;
};

class PulseRoot : public SoundRoot {
public:
    PulseRoot(std::shared_ptr<PulseCore> core, std::shared_ptr<CaptureSource> recording)
        : core_(std::move(core)), recording_(std::move(recording)) {}

    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        CheckDevice("Root.CreateOutputDevice", device, true);
        return std::make_shared<PulseOutputDevice>(core_, device);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        // A recording in place of the sound card needs no recording device.
        if (!recording_) CheckDevice("Root.CreateCaptureDevice", device, false);
        return std::make_shared<PulseCaptureDevice>(core_, device, recording_, events_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override { return events_->Create(target); }
    void DestroyEvent(int32_t eventId) override { events_->Destroy(eventId); }
    void SetDeviceNotices(std::function<void(const std::string&)> show) override {
        notices_ = std::make_shared<pulse::NoticeTarget>(std::move(show));
        Lock lock(core_->Loop());
        core_->Watch().SetNotices(notices_);
    }

private:
    // The device must exist: the named one, else the one PULSE_SINK or
    // PULSE_SOURCE names, else the server's default.
    void CheckDevice(const std::string& op, const std::string& device, bool sink) {
        Lock lock(core_->Loop());
        core_->CheckConnected(op);
        Lookup lookup;
        lookup.loop = core_->Loop();
        std::string name = device;
        std::string namedBy;
        if (name.empty()) {
            const char* variable = sink ? "PULSE_SINK" : "PULSE_SOURCE";
            const char* env = std::getenv(variable);
            if (env != nullptr && *env != '\0') {
                name = env;
                namedBy = std::string(", the one ") + variable + " names";
            }
        }
        if (name.empty()) {
            core_->Finish(op, pa_context_get_server_info(
                                  core_->Context(),
                                  [](pa_context*, const pa_server_info* info, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) {
                                          if (info->default_sink_name) l->defaultSink = info->default_sink_name;
                                          if (info->default_source_name) l->defaultSource = info->default_source_name;
                                      }
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
            name = sink ? lookup.defaultSink : lookup.defaultSource;
        }
        const char* kind = sink ? "playback device" : "recording device";
        if (name.empty()) throw SoundError(op + ": the sound server has no " + std::string(kind));
        if (sink) {
            core_->Finish(op, pa_context_get_sink_info_by_name(
                                  core_->Context(), name.c_str(),
                                  [](pa_context*, const pa_sink_info* info, int, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) l->found = true;
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
        } else {
            core_->Finish(op, pa_context_get_source_info_by_name(
                                  core_->Context(), name.c_str(),
                                  [](pa_context*, const pa_source_info* info, int, void* userdata) {
                                      auto* l = static_cast<Lookup*>(userdata);
                                      if (info != nullptr) l->found = true;
                                      pa_threaded_mainloop_signal(l->loop, 0);
                                  },
                                  &lookup));
        }
        if (!lookup.found) {
            throw SoundError(op + ": the sound server has no " + std::string(kind) + " named " +
                             name + namedBy + "; it answered: " + core_->Reason());
        }
    }

    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<CaptureSource> recording_;
    std::shared_ptr<EventTable> events_ = std::make_shared<EventTable>();
    // The watch's work, queued for the window, holds it only weakly: the
    // buffers may keep the connection after the root is released.
    std::shared_ptr<pulse::NoticeTarget> notices_;
};

}  // namespace

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), nullptr);
}

std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName,
                                                std::shared_ptr<CaptureSource> source) {
    return std::make_shared<PulseRoot>(std::make_shared<PulseCore>(poster, appName), std::move(source));
}

}  // namespace vorlix
