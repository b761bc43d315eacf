// The stream behind a buffer object, and what every stream is made with.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pulse/pulse_core.h"
#include "receiver/receiver_state.h"

namespace vorlix::audio {

// The server's sample format for a buffer; throws SoundError for anything
// but 16-bit PCM in whole frames.
pa_sample_spec SampleSpec(const BufferDesc& desc, const std::string& operation);

// Null, the server's default, for an empty name.
inline const char* DeviceOrDefault(const std::string& device) {
    return device.empty() ? nullptr : device.c_str();
}

// Wakes a thread waiting for the stream's state to change.
void WakeOnState(pa_stream*, void* loop);

// The stream is made with the object; when it dies (the server went away,
// the device was unplugged) the object tells its caller, and the start of
// the next streaming session makes the stream anew, on a new connection if
// need be, before anything is asked of it.
class StreamHolder : public SessionMember {
public:
    StreamHolder(std::shared_ptr<PulseCore> core, const char* name, const pa_sample_spec& spec);
    ~StreamHolder() override;
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;

    void SessionBegun(const std::string& operation) override { Live(operation); }

protected:
    // Lock held: connects the new stream; throws SoundError.
    virtual void ConnectStream(pa_stream* stream, const std::string& operation) = 0;
    // Lock held: the stream was made anew and is ready; forget what belonged
    // to the old one. Throws SoundError.
    virtual void StreamRenewed(const std::string& /*operation*/) {}

    // Lock held: the first stream, from the constructor of the object.
    void MakeStream(const std::string& operation);
    // Lock held: the stream, ready for `operation`; throws SoundError when it
    // has died in this session, or cannot be made again in a new one.
    pa_stream* Live(const std::string& operation);
    bool Alive() const;
    // Lock held: the stream made anew at once, in this session, for one
    // that must be connected otherwise from now on. Throws SoundError.
    void Remake(const std::string& operation);
    // Lock held: leaves the stream as it is, if any.
    void DropStream();

    std::shared_ptr<PulseCore> core_;
    pa_stream* stream_ = nullptr;
    const char* name_;
    pa_sample_spec spec_;

private:
    void Renew(const std::string& operation);

    uint64_t seenAliveIn_;
};

}  // namespace vorlix::audio
