#include "audio/pulse/pulse_output_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "audio/pulse/play_clock.h"
#include "audio/pulse/pulse_stream.h"
#include "audio/pulse/rate_matcher.h"

namespace vorlix::audio {
namespace {

// The point before which writing is too late lies this far past the byte
// the server takes next: it needs a little time to take what it is given.
constexpr pa_usec_t kWriteLead = 10 * PA_USEC_PER_MSEC;
// The period the stream asks the server for: half a block. A graph that
// runs for this stream alone then wakes twice a block rather than once per
// two blocks, which is what asking for nothing in particular gets, and the
// longest period the server allows leaves the ring only a block of lead.
// Shorter would only wake the server more often.
constexpr uint32_t kPeriodFrames = 1024;

// How far ahead of the sound heard a sink may run once settled, and how
// long to wait for it at most.
constexpr pa_usec_t kSettledLatency = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kSettleLimit = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kSettlePoll = 20 * PA_USEC_PER_MSEC;

int64_t Now() { return static_cast<int64_t>(pa_rtclock_now()); }

std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The looping output buffer. The server is handed everything written up to
// the end of the last block written, so that it holds the whole lead the
// ring gives and a stall of this program shorter than that costs nothing.
// The play cursor is where the server takes the next bytes from the ring,
// as a sound card's is where its device reads: what the sink does with
// them after that (a codec, a radio link, a headset's own buffer) only
// delays them, and a sink that keeps a long latency of its own holds the
// cursor back no further than any other. The write cursor lies a little
// past the play cursor, as on a sound card, so that a block the cycle is
// about to write over the play cursor is still noticed as too late. Only a
// write that lands in audio already handed over makes the server drop what
// it holds and take it again from the play cursor.
//
// With VORLIX_MATCH_CLOCKS set, the stream's rate follows capture's clock
// (see RateMatcher), and the server resamples. A stream whose rate may change is resampled even at its
// nominal rate, which alters every sample, so the stream is made so only
// once the clocks are found to differ: a gap of a few ms, once.
class PulseOutputBuffer : public OutputBuffer, private StreamHolder {
public:
    PulseOutputBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc, const std::string& sink)
        : StreamHolder(std::move(core), "Vorlix output", SampleSpec(desc, "OutputDevice.CreateSoundBuffer")),
          sink_(sink), buffer_(static_cast<size_t>(desc.bufferBytes), 0),
          frameBytes_(static_cast<size_t>(desc.format.blockAlign)),
          writeLead_(pa_usec_to_bytes(kWriteLead, &spec_)),
          clock_(static_cast<double>(pa_bytes_per_second(&spec_))), matcher_(spec_.rate),
          streamRate_(spec_.rate), loopTime_(std::getenv("VORLIX_LOOP_TIME") != nullptr),
          matchClocks_(std::getenv("VORLIX_MATCH_CLOCKS") != nullptr) {
        Lock lock(core_->Loop());
        MakeStream("OutputDevice.CreateSoundBuffer");
        core_->SetPlaybackClock([this] { return PlaybackTime(); });
    }
    ~PulseOutputBuffer() override {
        Lock lock(core_->Loop());
        core_->SetPlaybackClock(nullptr);
        DropStream();
    }

    void GetCurrentPosition(CursorPositions& cursors) override {
        Lock lock(core_->Loop());
        Live("OutputBuffer.GetCurrentPosition");
        if (!playing_) {
            cursors.playPos = cursors.writePos = static_cast<int32_t>(stoppedAt_);
            return;
        }
        TakeReport();
        const size_t play = ReportedPlayCursor();
        cursors.playPos = static_cast<int32_t>(play);
        cursors.writePos = static_cast<int32_t>((play + writeLead_) % buffer_.size());
    }
    void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) override {
        const std::string op = "OutputBuffer.WriteBuffer";
        CheckRange(start, bytes, buffer_.size(), flags, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        std::memcpy(buffer_.data() + start, source, static_cast<size_t>(bytes));
        writtenEnd_ = (static_cast<size_t>(start) + static_cast<size_t>(bytes)) % buffer_.size();
        lastWrite_ = static_cast<size_t>(bytes);
        if (playing_) Hand(stream, op, static_cast<size_t>(start), static_cast<size_t>(bytes));
    }
    void SetCurrentPosition(int32_t position) override {
        const std::string op = "OutputBuffer.SetCurrentPosition";
        CheckRange(position, 1, buffer_.size(), 0, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        const size_t at = static_cast<size_t>(position) - static_cast<size_t>(position) % frameBytes_;
        if (playing_) {
            Flush(stream, op);
            PlayFrom(stream, op, at);
        } else {
            stoppedAt_ = at;
        }
    }
    void Play(int32_t flags) override {
        const std::string op = "OutputBuffer.Play";
        CheckLooping(flags, op);
        Lock lock(core_->Loop());
        pa_stream* stream = Live(op);
        if (playing_) return;
        playing_ = true;
        // The stream runs already, and has run dry: what is written now
        // goes where the server plays next.
        if (running_) Flush(stream, op);
        PlayFrom(stream, op, stoppedAt_);
        if (!running_) core_->Send(op, pa_stream_cork(stream, 0, nullptr, nullptr));
        running_ = true;
    }
    void Stop() override {
        const std::string op = "OutputBuffer.Stop";
        Lock lock(core_->Loop());
        if (!playing_ && !running_) return;
        if (playing_) stoppedAt_ = PlayCursor();
        playing_ = running_ = false;
        // A stream that has died plays nothing any more.
        if (!Alive()) return;
        // Drop what the server still holds, so that it falls silent now.
        core_->Send(op, pa_stream_cork(stream_, 1, nullptr, nullptr));
        Flush(stream_, op);
    }

private:
    void ConnectStream(pa_stream* stream, const std::string& operation) override {
        pa_stream_set_state_callback(stream, &WakeOnState, core_->Loop());
        if (loopTime_) {
            pa_stream_set_underflow_callback(
                stream, [](pa_stream*, void*) { std::fputs("Playback ran dry on the server\n", stderr); },
                nullptr);
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // A target length of two minimum requests leaves nothing beyond
        // them, and then PipeWire runs the stream at the minimum request,
        // while PulseAudio asks the sink for the least latency it can give,
        // which keeps the delay to the ear short. The server takes more
        // than the target length all the same: it is handed the ring's
        // whole lead.
        attr.minreq = kPeriodFrames * static_cast<uint32_t>(frameBytes_);
        attr.tlength = 2 * attr.minreq;
        // No prebuffering: after an underrun playback goes on in time
        // instead of waiting, so the play cursor keeps to the clock.
        attr.prebuf = 0;
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
        if (variableRate_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_VARIABLE_RATE);
        if (pa_stream_connect_playback(stream, DeviceOrDefault(sink_), &attr, flags, nullptr, nullptr) < 0) {
            throw SoundError(operation + ": " + core_->Reason());
        }
    }
    // A streaming session begins (On): the stream is made again if the
    // server dropped it, and set running, empty, so that the server's graph
    // has taken it in and keeps time by the time the first blocks come. A
    // stream started only with them starts late, by as much as a period
    // or, on a server just come back, more: late by a block, and the ring
    // overlaps at once.
    void SessionBegun(const std::string& operation) override {
        pa_stream* stream = Live(operation);
        if (playing_ || running_) return;
        core_->Send(operation, pa_stream_cork(stream, 0, nullptr, nullptr));
        running_ = true;
        Settle(stream, operation);
    }

    // Lock held. A sink that has just come back may have rendered a long
    // stretch ahead for a client that asked for no particular latency, and
    // takes nothing of a new stream until it has played that out: a second
    // or more, in which every block written would overlap. Waits, up to a
    // limit, while the sink plays such a stretch out. A sink that keeps a
    // long latency of its own (a Bluetooth headset's) is not waited for.
    void Settle(pa_stream* stream, const std::string& operation) {
        const pa_usec_t from = pa_rtclock_now();
        std::optional<pa_usec_t> before;  // the sink's lead at the last poll
        for (;;) {
            UpdateTiming(stream, operation);
            const pa_timing_info* info = pa_stream_get_timing_info(stream);
            const pa_usec_t now = pa_rtclock_now();
            // Its lead fell by half a poll or more since the last poll: it is
            // playing out what it rendered ahead.
            const bool draining = info != nullptr && (!before || info->sink_usec + kSettlePoll / 2 <= *before);
            if (info == nullptr || info->sink_usec <= kSettledLatency || now >= from + kSettleLimit ||
                !draining) {
                if (now - from >= kSettlePoll && std::getenv("VORLIX_LOOP_TIME") != nullptr) {
                    std::fprintf(stderr, "Waited %llu ms for the sink to settle, %llu ms ahead\n",
                                 static_cast<unsigned long long>((now - from) / PA_USEC_PER_MSEC),
                                 static_cast<unsigned long long>(
                                     info == nullptr ? 0 : info->sink_usec / PA_USEC_PER_MSEC));
                }
                return;
            }
            before = info->sink_usec;
            core_->Pause(operation, kSettlePoll);
        }
    }

    void StreamRenewed(const std::string& operation) override {
        playing_ = running_ = false;
        stoppedAt_ = 0;
        streamRate_ = spec_.rate;
        clock_.SetRate(Now(), static_cast<double>(pa_bytes_per_second(&spec_)));
        // Its indexes, before anything is played.
        UpdateTiming(stream_, operation);
    }

    // Lock held. From here on the server is given the ring from `at` up to
    // the end of the last block written. The lead the ring holds starts
    // anew, unless `sameLead`.
    void PlayFrom(pa_stream* stream, const std::string& op, size_t at, bool sameLead = false) {
        playStart_ = at;
        handed_ = 0;
        clock_.Start(Now());
        if (!sameLead) matcher_.Restart();
        SetStreamRate(stream, op, matcher_.Rate());
        Feed(stream, op, at, Distance(at, writtenEnd_));
        AskTiming(stream, op);
    }

    // Lock held: the server takes the stream at `rate` from now on.
    void SetStreamRate(pa_stream* stream, const std::string& op, uint32_t rate) {
        if (rate == streamRate_ || !variableRate_) return;
        core_->Send(op, pa_stream_update_sample_rate(stream, rate, nullptr, nullptr));
        streamRate_ = rate;
        clock_.SetRate(Now(), static_cast<double>(rate) * static_cast<double>(frameBytes_));
    }

    // Lock held: the lead the ring holds as a block is handed over steers
    // the stream's rate, and is told with the delay to the ear. True when
    // the rate should change but the stream's cannot.
    bool Steer(pa_stream* stream, const std::string& op, int64_t held) {
        const double lead = static_cast<double>(held) / static_cast<double>(frameBytes_);
        const auto rate = matcher_.Observe(Now(), lead);
        Tell();
        if (!rate || !matchClocks_) return false;
        if (!variableRate_) return true;
        SetStreamRate(stream, op, *rate);
        return false;
    }
    void Tell() {
        if (!loopTime_ || ++steered_ % RateMatcher::kGroupCycles != 0) return;
        const double msPerFrame = 1000.0 / spec_.rate;
        const double sinkMs = static_cast<double>(sinkUsec_) / 1000.0;
        const auto drift = matcher_.DriftPpm();
        const auto target = matcher_.TargetLead();
        std::fprintf(stderr,
                     "Output: lead %.1f ms (kept at %s ms), sink latency %.1f ms, delay to the ear %.1f ms, "
                     "drift %s ppm, rate %u Hz\n",
                     matcher_.Lead() * msPerFrame, target ? Fixed(*target * msPerFrame).c_str() : "unknown",
                     sinkMs, matcher_.Lead() * msPerFrame + sinkMs,
                     drift ? std::to_string(std::lround(*drift)).c_str() : "unknown", streamRate_);
    }

    // Lock held: the stream made anew, one whose rate may change, and given
    // the ring from the play cursor on, the block just written too.
    void MakeVariable(const std::string& op) {
        variableRate_ = true;
        Remake(op);
        // Where the old stream had got to meanwhile.
        const size_t play = Offset(Taken());
        if (loopTime_) std::fputs("Output: the clocks differ; the stream's rate follows capture's\n", stderr);
        core_->Send(op, pa_stream_cork(stream_, 0, nullptr, nullptr));
        playing_ = running_ = true;
        PlayFrom(stream_, op, play, /*sameLead=*/true);
    }

    // Lock held: a block was written at `start` while playing.
    void Hand(pa_stream* stream, const std::string& op, size_t start, size_t bytes) {
        const int64_t taken = Taken();
        const size_t play = Offset(taken);
        const size_t ahead = Distance(play, start);
        const auto held = static_cast<size_t>(handed_ - taken);
        if (Steer(stream, op, handed_ - taken)) {
            MakeVariable(op);
            return;
        }
        if (ahead >= held) {
            // At or past what the server holds. Between the two lies sound
            // of a turn of the ring ago, taken already: silence instead.
            FeedSilence(stream, op, ahead - held);
            Feed(stream, op, start, bytes);
            return;
        }
        // Into what the server holds: it takes all again from the byte it
        // takes next, up to the end of the new block.
        Flush(stream, op);
        playStart_ = play;
        handed_ = 0;
        clock_.Start(Now());
        matcher_.Restart();
        Feed(stream, op, play, ahead + bytes);
        AskTiming(stream, op);
    }

    // Lock held: the server drops what it holds, and writing goes on from
    // the byte it plays next. What is handed over next follows at once
    // (see Feed): a stream without prebuffering keeps time while it is
    // empty, and a wait here for the server's account of its indexes, tens
    // of ms on a busy machine, cost as much of the ring's start, and of the
    // lead it holds for as long as it played on.
    void Flush(pa_stream* stream, const std::string& op) {
        core_->Send(op, pa_stream_flush(stream, nullptr, nullptr));
    }
    // Lock held: asks where the server's indexes now stand. Its accounts
    // count as unknown until the answer comes (TakeReport), and meanwhile
    // the play clock runs on its own.
    void AskTiming(pa_stream* stream, const std::string& op) {
        core_->Send(op, pa_stream_update_timing_info(stream, nullptr, nullptr));
    }
    void UpdateTiming(pa_stream* stream, const std::string& op) {
        core_->Finish(op, pa_stream_update_timing_info(
                              stream,
                              [](pa_stream*, int, void* loop) {
                                  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
                              },
                              core_->Loop()));
    }

    // Lock held: the server's last account of what it has taken, if it
    // has one since the ring was last given to it, bounds the clock.
    void TakeReport() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        if (info == nullptr || info->read_index_corrupt || info->write_index_corrupt) return;
        sinkUsec_ = info->sink_usec;
        // Every byte handed over moved the write index on, here at once.
        const int64_t startIndex = info->write_index - handed_;
        const pa_usec_t age = pa_timeval_age(&info->timestamp);
        clock_.Report(Now() - static_cast<int64_t>(age), static_cast<double>(info->read_index - startIndex));
    }

    // Lock held: hands the server `bytes` of silence, as if the ring had
    // held it from the end of what was handed over.
    void FeedSilence(pa_stream* stream, const std::string& op, size_t bytes) {
        if (bytes == 0) return;
        const std::vector<uint8_t> silence(bytes, 0);
        if (pa_stream_write(stream, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            throw SoundError(op + ": " + core_->Reason());
        }
        handed_ += static_cast<int64_t>(bytes);
    }

    // Lock held: hands the server `bytes` of the ring from `from` on. The
    // first bytes after the ring was given anew go where the server reads
    // next when it gets them: after a flush the server goes on taking
    // time from an empty stream until they come, if only a fraction of a
    // ms, and would drop as much of them.
    void Feed(pa_stream* stream, const std::string& op, size_t from, size_t bytes) {
        while (bytes > 0) {
            const size_t take = std::min(bytes, buffer_.size() - from);
            const pa_seek_mode_t seek = handed_ == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
            if (pa_stream_write(stream, buffer_.data() + from, take, nullptr, 0, seek) < 0) {
                throw SoundError(op + ": " + core_->Reason());
            }
            handed_ += static_cast<int64_t>(take);
            from = (from + take) % buffer_.size();
            bytes -= take;
        }
    }

    // Lock held. Bytes the server took since it was last given the ring
    // from playStart_. When it has run dry this is all that was handed
    // over, and the play cursor waits at its end.
    int64_t Taken() const {
        const int64_t taken = clock_.Heard(Now(), handed_);
        return taken - taken % static_cast<int64_t>(frameBytes_);
    }
    size_t Offset(int64_t sincePlayStart) const {
        return (playStart_ + static_cast<uint64_t>(sincePlayStart)) % buffer_.size();
    }
    size_t PlayCursor() const { return playing_ ? Offset(Taken()) : stoppedAt_; }
    // Lock held, playing. The play cursor as the cycle is told it. A server
    // that starts taking late, or takes slowly for a while (a sink just
    // loaded, a headset held up by its radio link), can hold more of the
    // ring than leaves room for the next block in front of its cursor, and
    // the cursor then stands in that block as if the cycle had fallen a
    // whole ring behind. No sound is at stake: the server holds its own copy
    // of all it was handed, and the next block goes after it. Up to a block
    // more than the ring held, the cursor is told as standing just past the
    // next block. Past that the delay to the ear has grown by two blocks (a
    // sink whose clock runs slow, say), and the cursor is told inside the
    // next block, so that the cycle starts the ring afresh.
    size_t ReportedPlayCursor() const {
        const int64_t taken = Taken();
        const int64_t held = handed_ - taken;
        const auto ring = static_cast<int64_t>(buffer_.size());
        const auto block = static_cast<int64_t>(lastWrite_);
        if (block == 0 || held <= ring - block) return Offset(taken);
        if (held <= ring + block) return (writtenEnd_ + lastWrite_) % buffer_.size();
        return writtenEnd_;
    }
    std::optional<pa_usec_t> PlaybackTime() const {
        pa_usec_t time = 0;
        if (!playing_ || !Alive() || pa_stream_get_time(stream_, &time) != 0) return std::nullopt;
        return time;
    }
    // How far `to` lies past `from` going round the ring.
    size_t Distance(size_t from, size_t to) const { return (to + buffer_.size() - from) % buffer_.size(); }

    const std::string sink_;
    // Guarded by the main loop's lock.
    std::vector<uint8_t> buffer_;
    const size_t frameBytes_;
    const size_t writeLead_;
    bool playing_ = false;
    bool running_ = false;   // uncorked: playing, or waiting empty for Play
    size_t stoppedAt_ = 0;   // both cursors while stopped
    size_t writtenEnd_ = 0;  // one past the last block written
    size_t lastWrite_ = 0;   // the length of the last block written
    size_t playStart_ = 0;   // where the server was last given the ring from
    int64_t handed_ = 0;     // bytes handed to the server since then
    PlayClock clock_;        // bytes taken since then
    RateMatcher matcher_;
    uint32_t streamRate_;     // the rate the server was last told
    pa_usec_t sinkUsec_ = 0;  // how long the sink holds sound before it is heard
    const bool loopTime_;
    // The drift is measured and told always, but steered only when asked:
    // on a PulseAudio null sink's monitor the lead was seen to move by a
    // quarter of a block and more in a minute with one clock, which the
    // measure took for a drift.
    const bool matchClocks_;
    int steered_ = 0;
    bool variableRate_ = false;  // the stream's rate may change
};

}  // namespace

std::shared_ptr<OutputBuffer> MakePulseOutputBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                    const std::string& sink) {
    return std::make_shared<PulseOutputBuffer>(std::move(core), desc, sink);
}

}  // namespace vorlix::audio
