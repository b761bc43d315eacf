#include "audio/pulse/pulse_capture_buffer.h"

#include <utility>
#include <vector>

#include "audio/pulse/capture_loop.h"
#include "audio/pulse/pulse_stream.h"

namespace vorlix::audio {
namespace {

class PulseCaptureBuffer : public CaptureBuffer, private StreamHolder {
public:
    PulseCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc, const std::string& source,
                       std::weak_ptr<EventTable> events)
        : StreamHolder(std::move(core), "Vorlix capture",
                       SampleSpec(desc, "CaptureDevice.CreateCaptureBuffer")),
          source_(source), loop_(static_cast<size_t>(desc.bufferBytes), core_->Poster(), std::move(events)) {
        Lock lock(core_->Loop());
        MakeStream("CaptureDevice.CreateCaptureBuffer");
    }
    ~PulseCaptureBuffer() override {
        Lock lock(core_->Loop());
        core_->Watch().ForgetCapture();
        DropFresh();
        DropStream();
    }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        const std::string op = "CaptureBuffer.SetNotificationPositions";
        std::vector<NotifyPosition> list = CheckedPositions(count, positions, loop_.Size(), op);
        Lock lock(core_->Loop());
        Live(op);
        loop_.SetNotifications(std::move(list));
    }
    // Each start is a new streaming session: a server that went away is
    // connected again here.
    void Start(int32_t flags) override {
        const std::string op = "CaptureBuffer.Start";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        if (!capturing_) core_->BeginSession(op);
        pa_stream* stream = LiveFrom(op);
        if (capturing_) return;
        // What the server still held from before the last Stop is old sound.
        core_->Send(op, pa_stream_flush(stream, nullptr, nullptr));
        core_->Send(op, pa_stream_cork(stream, 0, nullptr, nullptr));
        capturing_ = true;
    }
    void Stop() override {
        const std::string op = "CaptureBuffer.Stop";
        Lock lock(core_->Loop());
        const bool wasCapturing = capturing_;
        capturing_ = false;
        // A stream that has died captures nothing any more.
        if (!wasCapturing || !Alive()) return;
        core_->Send(op, pa_stream_cork(stream_, 1, nullptr, nullptr));
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        const std::string op = "CaptureBuffer.ReadBuffer";
        CheckRange(start, bytes, loop_.Size(), flags, op);
        Lock lock(core_->Loop());
        LiveFrom(op);
        loop_.Read(start, bytes, dest);
    }

private:
    void ConnectStream(pa_stream* stream, const std::string& operation) override {
        pa_stream_set_state_callback(stream, &PulseCaptureBuffer::OnState, this);
        pa_stream_set_read_callback(stream, &PulseCaptureBuffer::OnRead, this);
        if (!ConnectRecord(stream, source_, true)) throw SoundError(operation + ": " + core_->Reason());
    }
    bool ConnectRecord(pa_stream* stream, const std::string& device, bool corked) {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // The receiver reads the buffer in halves: a fragment of a half
        // wakes this process once a block and no more often.
        attr.fragsize = static_cast<uint32_t>(loop_.Size() / 2);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
        return pa_stream_connect_record(stream, DeviceOrDefault(device), &attr, flags) >= 0;
    }
    void StreamRenewed(const std::string&) override {
        DropFresh();
        capturing_ = false;
        loop_.Rewind();
        hearsOwnOutput_ = false;
        const char* device = pa_stream_get_device_name(stream_);
        device_ = device != nullptr ? device : "";
        core_->Watch().WatchCapture(
            stream_, source_, [this](bool hears) { hearsOwnOutput_ = hears; },
            [this](const std::string& on) { Reconnect(on); });
    }

    // Library thread, lock held: a new record stream on `device`, to take
    // the old one's place once it records. The buffer and its positions
    // stay as they are; the watch keeps the input silent meanwhile.
    void Reconnect(const std::string& device) {
        if (fresh_ != nullptr || !Alive()) return;
        pa_stream* stream = pa_stream_new(core_->Context(), name_, &spec_, nullptr);
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, &PulseCaptureBuffer::OnFreshState, this);
        if (!ConnectRecord(stream, device, !capturing_)) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return;
        }
        fresh_ = stream;
    }
    static void OnFreshState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            self->fresh_ = nullptr;
            pa_stream_set_state_callback(stream, &PulseCaptureBuffer::OnState, self);
            pa_stream_set_read_callback(stream, &PulseCaptureBuffer::OnRead, self);
            self->core_->Watch().CaptureRenewed(stream);
            self->DropStream();
            self->stream_ = stream;
            self->NoteDevice(stream);
            // Started or stopped while the stream was being made.
            pa_operation* op = pa_stream_cork(stream, self->capturing_ ? 0 : 1, nullptr, nullptr);
            if (op != nullptr) pa_operation_unref(op);
        } else if (!PA_STREAM_IS_GOOD(state)) {
            self->DropFresh();
        }
    }
    void DropFresh() {
        if (fresh_ == nullptr) return;
        pa_stream_set_state_callback(fresh_, nullptr, nullptr);
        pa_stream_disconnect(fresh_);
        pa_stream_unref(fresh_);
        fresh_ = nullptr;
    }

    // The stream, or why not, with the device it recorded from: the user
    // learns which device went.
    pa_stream* LiveFrom(const std::string& operation) {
        try {
            return Live(operation);
        } catch (const SoundError& e) {
            if (device_.empty()) throw;
            throw SoundError(std::string(e.what()) + "; it recorded from " + device_);
        }
    }

    // Library thread, lock held. When the stream fails while capturing (the
    // server went away), no notification would come any more and the window
    // would never learn of it: one last notification lets its next read fail.
    static void OnState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        pa_threaded_mainloop_signal(self->core_->Loop(), 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->capturing_) {
            self->capturing_ = false;
            self->loop_.SignalFailure();
        }
    }

    // Library thread, lock held.
    static void OnRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureBuffer*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // What the receiver itself plays must not come round again:
            // silence stands in for it.
            if (self->capturing_) {
                self->loop_.Store(self->hearsOwnOutput_ ? nullptr : static_cast<const uint8_t*>(data), bytes);
            }
            self->NoteDevice(stream);
            pa_stream_drop(stream);
        }
    }

    // Library thread, lock held: the device a later failure names.
    void NoteDevice(pa_stream* stream) {
        const char* device = pa_stream_get_device_name(stream);
        if (device != nullptr && device_ != device) device_ = device;
    }

    const std::string source_;
    // Guarded by the main loop's lock.
    CaptureLoop loop_;
    bool capturing_ = false;
    bool hearsOwnOutput_ = false;
    std::string device_;
    pa_stream* fresh_ = nullptr;  // a stream being made to take the place of stream_
};

}  // namespace

std::shared_ptr<CaptureBuffer> MakePulseCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                      const std::string& source,
                                                      std::weak_ptr<EventTable> events) {
    return std::make_shared<PulseCaptureBuffer>(std::move(core), desc, source, std::move(events));
}

}  // namespace vorlix::audio
