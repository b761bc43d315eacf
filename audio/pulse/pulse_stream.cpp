/*
 * Keeps the single pa_stream behind a buffer object and makes it again when it dies. The holder
 * joins the core's session list when constructed and leaves it when destroyed, both under the
 * main-loop lock, and callers hold that lock for the rest. Live returns a ready stream. It throws
 * if the stream died in the session where it was last seen alive, and otherwise renews it for the
 * new session. Renew builds a replacement through the subclass's ConnectStream and waits for it to
 * be ready before dropping the old one.
 */
#include "audio/pulse/pulse_stream.h"

namespace vorlix::audio {

pa_sample_spec SampleSpec(const BufferDesc& desc, const std::string& operation) {
    const PcmFormat& f = desc.format;
    // The block alignment must be exactly two bytes per channel, and the buffer whole frames. For
    // stereo, blockAlign 4 passes with bufferBytes 4096, while 4098 fails because 4098 % 4 is 2.
    if (f.formatTag != 1 || f.bitsPerSample != 16 || f.channels < 1 || f.channels > 2 ||
        f.blockAlign != 2 * f.channels || f.samplesPerSec <= 0 || desc.bufferBytes <= 0 ||
        desc.bufferBytes % f.blockAlign != 0) {
        throw SoundError(operation + ": only 16-bit PCM in whole frames is offered");
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(f.samplesPerSec),
                        static_cast<uint8_t>(f.channels)};
    return spec;
}

void WakeOnState(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

StreamHolder::StreamHolder(std::shared_ptr<PulseCore> core, const char* name, const pa_sample_spec& spec)
    : core_(std::move(core)), name_(name), spec_(spec), seenAliveIn_(core_->Session()) {
    Lock lock(core_->Loop());
    core_->Join(this);
}

StreamHolder::~StreamHolder() {
    Lock lock(core_->Loop());
    core_->Leave(this);
    DropStream();
}

void StreamHolder::MakeStream(const std::string& operation) {
    core_->CheckConnected(operation);
    Renew(operation);
}

pa_stream* StreamHolder::Live(const std::string& operation) {
    if (Alive()) {
        seenAliveIn_ = core_->Session();
        return stream_;
    }
    // A stream is only remade in a session other than the one where it was last seen alive, and
    // only while connected. CheckAlive may throw a more specific error before the generic one.
    if (seenAliveIn_ == core_->Session() || !core_->Connected()) {
        core_->CheckAlive(operation, stream_);
        throw SoundError(operation + ": the sound server closed the stream");
    }
    Renew(operation);
    seenAliveIn_ = core_->Session();
    return stream_;
}

void StreamHolder::Remake(const std::string& operation) {
    Renew(operation);
    seenAliveIn_ = core_->Session();
}

bool StreamHolder::Alive() const {
    return stream_ != nullptr && core_->Connected() && pa_stream_get_context(stream_) == core_->Context() &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void StreamHolder::DropStream() {
    // The null guard lets DropStream run twice safely, which the failure path in Renew relies on.
    if (stream_ == nullptr) return;
    // The callbacks are cleared before disconnecting, so the library invokes nothing on this
    // holder for a stream being discarded.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void StreamHolder::Renew(const std::string& operation) {
    // The old stream goes only once the new one is ready: a device left
    // without a stream that asked for a short latency would take a long
    // one, and serve the new stream from its end.
    pa_stream* stream = pa_stream_new(core_->Context(), name_, &spec_, nullptr);
    if (stream == nullptr) {
        DropStream();
        throw SoundError(operation + ": " + core_->Reason());
    }
    try {
        ConnectStream(stream, operation);
        core_->Wait(operation, [&] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            if (!PA_STREAM_IS_GOOD(s)) throw SoundError(operation + ": " + core_->Reason());
            return s == PA_STREAM_READY;
        });
        // The swap comes only after the wait succeeded, so a failed renewal never reaches this
        // point.
        DropStream();
        stream_ = stream;
        StreamRenewed(operation);
    } catch (...) {
        // The old stream is dropped first, and the half-made one is then placed in stream_ only so
        // that DropStream disconnects and unrefs it. The holder is left with no stream.
        DropStream();
        stream_ = stream;
        DropStream();
        throw;
    }
}

}  // namespace vorlix::audio
