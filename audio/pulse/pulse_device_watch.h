// Where the server keeps this program's streams. When a device goes away
// the server moves a stream to another device, or ends it; the device the
// stream was on is wanted back, and the stream is moved to it again as soon
// as it returns. A move made by the user (pavucontrol, pactl
// move-source-output) while the wanted device is still there is the user's
// choice, and becomes the wanted device, unless it would have the input
// record the receiver's own output: such a move is undone at once.
//
// Wherever the streams end up, capture from the monitor of a sink that this
// program plays to would hear the receiver's own output and feed it back
// into the chain: the capture is then held silent until that ends. What
// happens is told to the user, by the devices' names, through a notice.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/sound.h"

namespace vorlix::audio {

// Shows a notice on the window's thread; see SoundRoot::SetDeviceNotices.
using NoticeTarget = std::function<void(const std::string&)>;

// Everything with the main loop's lock held; the library's thread calls it
// back with the lock held.
class DeviceWatch {
public:
    explicit DeviceWatch(EventPoster& poster) : poster_(poster) {}
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // A connection is ready, on the main loop of `api`: watches its devices
    // and streams. Throws SoundError when the server refuses.
    void Attach(pa_context* context, pa_mainloop_api* api);
    // The connection is dropped: forgets it and all it knew of it.
    void Detach();

    // The record stream to watch, and what it was asked to record from
    // (empty: the server's default). `hearsOwnOutput` is told whenever that
    // changes whether it records this program's own output. `reconnect` is
    // asked for a new record stream on the named device when moving the
    // stream back there does not hold: PipeWire's pulse layer turns a move
    // onto the default source into "follow the default", and its session
    // manager then puts a stream that records a monitor on the monitor of
    // the default sink, which may be the receiver's own output.
    void WatchCapture(pa_stream* stream, const std::string& requested, std::function<void(bool)> hearsOwnOutput,
                      std::function<void(const std::string&)> reconnect);
    // The record stream was made anew, on `device`, in place of the one
    // watched: what was told and the silence carry over.
    void CaptureRenewed(pa_stream* stream);
    void ForgetCapture();

    // Where the notices go; the work posted keeps only a weak reference.
    void SetNotices(std::weak_ptr<NoticeTarget> target) { notices_ = std::move(target); }

private:
    struct Source {
        std::string name;
        uint32_t monitorOf = PA_INVALID_INDEX;
    };
    // The answers of one look at the server.
    struct Look {
        std::map<uint32_t, Source> sources;
        std::map<uint32_t, std::string> sinks;
        std::map<uint32_t, uint32_t> playing;  // this program's playback streams: the sink each is on
        std::optional<uint32_t> captureSource;
        bool captureStale = false;  // the record stream was made anew since the look began
        int pending = 0;
    };
    // Where one stream is wanted, and whether it is away from there because
    // the device went.
    struct Place {
        std::string wanted;
        bool away = false;
        std::string toldOn;  // where the user was last told the stream is, while away
        // Moved back, and not yet found recording from there since: a
        // second move back that is needed makes a new stream instead.
        bool movedBack = false;
    };

    static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata);
    // A second look a while after the last event: PipeWire tells of a
    // stream's new device before the stream is linked to it, and may say
    // nothing once it is.
    void LookAgainLater();
    static void OnLater(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    // A look every second besides: PipeWire sometimes tells nothing at all
    // of a stream it moved.
    static void OnTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    // Asks the server where everything is; once the answers are in, Decide.
    void Reassess();
    void Answered();
    void Decide();
    // Follows one stream that is on `current` now (empty: on no device,
    // while the server has yet to move it): learns where it is wanted,
    // tells of a device that went or came back and of where the server
    // moved the stream meanwhile, and moves the stream back to the device
    // once it is there. A move onto a device that `feedsBack` (the input
    // would record the receiver's own output) is nobody's choice: the
    // stream goes back at once. Returns what is to be said.
    std::string Follow(Place& place, const std::string& current, bool wantedThere, bool isCapture,
                       bool feedsBack, const std::function<void()>& moveBack);
    // The record stream was moved: until the look that follows says where
    // it went, it is held silent.
    static void OnCaptureMoved(pa_stream* stream, void* userdata);
    void SetHearing(bool hearing);
    void Tell(const std::string& text);

    EventPoster& poster_;
    pa_context* context_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    std::weak_ptr<NoticeTarget> notices_;

    pa_stream* capture_ = nullptr;  // a reference of our own
    std::string requested_;
    std::function<void(bool)> hearsOwnOutput_;
    std::function<void(const std::string&)> reconnect_;
    bool hearing_ = false;
    bool toldHearing_ = false;
    // Where the last look found the streams: when that device goes, the
    // server moves the stream at once, and the input may hear the output
    // before the next look can say so.
    uint32_t outputSink_ = PA_INVALID_INDEX;
    uint32_t captureSource_ = PA_INVALID_INDEX;

    Place capturePlace_, outputPlace_;
    pa_time_event* later_ = nullptr;
    pa_time_event* tick_ = nullptr;
    std::unique_ptr<Look> look_;  // the look under way
    bool again_ = false;          // something changed while it was
};

}  // namespace vorlix::audio
