#include "audio/pulse/source_capture_buffer.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "audio/pulse/capture_loop.h"
#include "audio/pulse/pulse_stream.h"

namespace vorlix::audio {
namespace {

// A capture buffer filled from a CaptureSource rather than a sound card, at
// the rate of the playback stream's clock while it plays (so that input and
// output keep together, as on one sound card) and of the system's clock
// while it does not.
class SourceCaptureBuffer : public CaptureBuffer {
public:
    SourceCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                        std::shared_ptr<CaptureSource> source, std::weak_ptr<EventTable> events)
        : core_(std::move(core)), source_(std::move(source)),
          loop_(static_cast<size_t>(desc.bufferBytes), core_->Poster(), std::move(events)),
          spec_(SampleSpec(desc, "CaptureDevice.CreateCaptureBuffer")) {
        if (spec_.channels != 2) {
            throw SoundError("CaptureDevice.CreateCaptureBuffer: a recording is captured in stereo only");
        }
    }
    ~SourceCaptureBuffer() override {
        Lock lock(core_->Loop());
        StopTicking();
    }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        std::vector<NotifyPosition> list =
            CheckedPositions(count, positions, loop_.Size(), "CaptureBuffer.SetNotificationPositions");
        Lock lock(core_->Loop());
        loop_.SetNotifications(std::move(list));
    }
    void Start(int32_t flags) override {
        const std::string op = "CaptureBuffer.Start";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        // The output still needs the server: a new session connects again.
        if (timer_ == nullptr) core_->BeginSession(op);
        if (timer_ != nullptr) return;
        clock_ = Clock{};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(core_->Loop());
        timeval at{};
        timer_ =
            api->time_new(api, pa_timeval_add(pa_gettimeofday(&at), kTick), &SourceCaptureBuffer::OnTick, this);
    }
    void Stop() override {
        Lock lock(core_->Loop());
        StopTicking();
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        CheckRange(start, bytes, loop_.Size(), flags, "CaptureBuffer.ReadBuffer");
        Lock lock(core_->Loop());
        loop_.Read(start, bytes, dest);
    }

private:
    static constexpr pa_usec_t kTick = 10 * PA_USEC_PER_MSEC;

    // The system's clock paces capture from tick to tick. The playback
    // clock, which servers report in jumps, sets only its rate, measured
    // over seconds while playback runs: the two stay together over hours
    // as a sound card's input and output do, without the jumps.
    struct Clock {
        pa_usec_t system = pa_rtclock_now();
        std::optional<std::pair<pa_usec_t, pa_usec_t>> since;  // system, playback time
        double rate = 1;
        double frames = 0;  // due but not yet captured
    };
    static constexpr pa_usec_t kRateWindow = 5 * PA_USEC_PER_SEC;
    static constexpr double kRateLimit = 0.002;  // sound cards keep well within

    void StopTicking() {
        if (timer_ == nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(core_->Loop());
        api->time_free(timer_);
        timer_ = nullptr;
    }

    // Library thread, lock held: captures what the clock says has passed.
    static void OnTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<SourceCaptureBuffer*>(userdata);
        self->Advance();
        timeval at{};
        api->time_restart(event, pa_timeval_add(pa_gettimeofday(&at), kTick));
    }

    void Advance() {
        const pa_usec_t system = pa_rtclock_now();
        const std::optional<pa_usec_t> playback = core_->PlaybackTime();
        if (!playback) {
            clock_.since.reset();
        } else if (!clock_.since || *playback < clock_.since->second) {
            clock_.since = std::pair{system, *playback};
        } else if (system - clock_.since->first >= kRateWindow) {
            const double ratio = static_cast<double>(*playback - clock_.since->second) /
                                 static_cast<double>(system - clock_.since->first);
            clock_.rate = std::clamp(ratio, 1 - kRateLimit, 1 + kRateLimit);
        }
        clock_.frames +=
            static_cast<double>(system - clock_.system) * clock_.rate * spec_.rate / PA_USEC_PER_SEC;
        clock_.system = system;
        const auto frames = static_cast<size_t>(clock_.frames);
        if (frames == 0) return;
        clock_.frames -= static_cast<double>(frames);
        frames_.resize(frames * 2);
        source_->Read(frames_.data(), frames);
        loop_.Store(reinterpret_cast<const uint8_t*>(frames_.data()), frames * 4);
    }

    std::shared_ptr<PulseCore> core_;
    std::shared_ptr<CaptureSource> source_;
    // Guarded by the main loop's lock.
    CaptureLoop loop_;
    pa_sample_spec spec_;
    pa_time_event* timer_ = nullptr;
    Clock clock_;
    std::vector<int16_t> frames_;
};

}  // namespace

std::shared_ptr<CaptureBuffer> MakeSourceCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                       std::shared_ptr<CaptureSource> source,
                                                       std::weak_ptr<EventTable> events) {
    return std::make_shared<SourceCaptureBuffer>(std::move(core), desc, std::move(source), std::move(events));
}

}  // namespace vorlix::audio
