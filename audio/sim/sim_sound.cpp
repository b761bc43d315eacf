/*
 * Simulates the sound card for tests. Every root, device and buffer shares one SimCardState, which
 * holds the failure script, the virtual clock, and the contents and cursors of a single capture
 * buffer and a single output buffer. Each operation calls Check first, so a failure set by Fail
 * throws before any state changes. Only Advance moves time: for each frame it writes one captured
 * frame, raises the events whose notification offsets fall inside that frame, and records one
 * heard frame from the output buffer. Creating a buffer resets the shared state for it, and
 * destroying the buffer clears that state again.
 */
#include "audio/sim/sim_sound.h"

#include <cstring>

#include "audio/event_table.h"
#include "audio/logging_sound.h"

namespace vorlix::audio {

struct SimCardState {
    explicit SimCardState(EventPoster& p) : poster(p) {}

    // Throws when the test made `operation` fail.
    void Check(const std::string& operation) {
        // Entries with a positive count are used up: Fail("X", 2) makes the next two calls throw,
        // then the entry is erased and calls pass. A negative count is never decremented, so it
        // fails every call until HealAll.
        const auto it = failures.find(operation);
        if (it == failures.end()) return;
        if (it->second > 0 && --it->second == 0) failures.erase(it);
        throw SoundError(operation + ": simulated failure");
    }

    EventPoster& poster;
    std::map<std::string, int> failures;
    int64_t now = 0;
    SimSoundCard::Signal signal;
    std::weak_ptr<EventTable> events;

    std::vector<uint8_t> capture;
    bool capturing = false;
    int32_t capturePos = 0;
    std::vector<NotifyPosition> notify;
    // Index n here belongs to notify[n]; Advance relies on the two vectors staying the same length
    // and order.
    std::vector<EventSignal> signals;  // one for each of notify

    std::vector<uint8_t> output;
    bool playing = false;
    int32_t playPos = 0;
    // 1920 bytes is 480 four-byte frames, which is 10 ms at the 48000 frames per second that
    // SimWindow's clock assumes.
    int32_t writeLead = 1920;
    std::vector<SimSoundCard::HeardFrame> heard;
};

namespace {

// One stereo frame of 16-bit samples: two channels of 2 bytes each.
constexpr int32_t kFrameBytes = 4;

void CheckFormat(const BufferDesc& desc, const char* what) {
    const PcmFormat& f = desc.format;
    // Requiring whole frames keeps Advance's 2-byte writes at capturePos and capturePos + 2 inside
    // the buffer. For example, a bufferBytes of 6 is rejected.
    if (f.formatTag != 1 || f.channels != 2 || f.bitsPerSample != 16 || f.blockAlign != 4 ||
        f.samplesPerSec <= 0 || desc.bufferBytes <= 0 || desc.bufferBytes % kFrameBytes != 0) {
        throw SoundError(std::string(what) + ": unsupported buffer description " + DescText(desc));
    }
}

class SimCaptureBuffer : public CaptureBuffer {
public:
    explicit SimCaptureBuffer(std::shared_ptr<SimCardState> s) : s_(std::move(s)) {}
    // Empties the shared capture state, so later Advance calls capture nothing and no longer raise
    // notifications.
    ~SimCaptureBuffer() override {
        s_->capturing = false;
        s_->capture.clear();
        s_->notify.clear();
        s_->signals.clear();
    }
    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        s_->Check("CaptureBuffer.SetNotificationPositions");
        // The list is validated as a whole before anything is replaced, so a bad offset leaves the
        // previous notifications in force. A range of 1 byte limits each offset to 0..size-1.
        std::vector<NotifyPosition> list(positions, positions + count);
        for (const auto& n : list) {
            CheckRange(n.offset, 1, s_->capture.size(), 0, "CaptureBuffer.SetNotificationPositions");
        }
        s_->signals.clear();
        for (const auto& n : list) s_->signals.emplace_back(s_->events, n.eventId);
        s_->notify = std::move(list);
    }
    void Start(int32_t flags) override {
        s_->Check("CaptureBuffer.Start");
        CheckLooping(flags, "CaptureBuffer.Start");
        s_->capturing = true;
    }
    void Stop() override {
        s_->Check("CaptureBuffer.Stop");
        s_->capturing = false;
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        s_->Check("CaptureBuffer.ReadBuffer");
        CheckRange(start, bytes, s_->capture.size(), flags, "CaptureBuffer.ReadBuffer");
        std::memcpy(dest, s_->capture.data() + start, static_cast<size_t>(bytes));
    }

private:
    std::shared_ptr<SimCardState> s_;
};

class SimOutputBuffer : public OutputBuffer {
public:
    explicit SimOutputBuffer(std::shared_ptr<SimCardState> s) : s_(std::move(s)) {}
    ~SimOutputBuffer() override {
        s_->playing = false;
        s_->output.clear();
        s_->playPos = 0;
    }
    void GetCurrentPosition(CursorPositions& cursors) override {
        s_->Check("OutputBuffer.GetCurrentPosition");
        const auto size = static_cast<int32_t>(s_->output.size());
        cursors.playPos = s_->playPos;
        // The write cursor wraps around the buffer. For example, with size 19200, playPos 18000
        // and lead 1920, writePos is 1920. While stopped, both cursors are equal.
        cursors.writePos = s_->playing ? (s_->playPos + s_->writeLead) % size : s_->playPos;
    }
    void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) override {
        s_->Check("OutputBuffer.WriteBuffer");
        CheckRange(start, bytes, s_->output.size(), flags, "OutputBuffer.WriteBuffer");
        std::memcpy(s_->output.data() + start, source, static_cast<size_t>(bytes));
    }
    void SetCurrentPosition(int32_t position) override {
        s_->Check("OutputBuffer.SetCurrentPosition");
        CheckRange(position, 1, s_->output.size(), 0, "OutputBuffer.SetCurrentPosition");
        // Rounds down to a frame boundary, so 1923 becomes 1920 and Advance always reads a whole
        // frame.
        s_->playPos = position - position % kFrameBytes;
    }
    void Play(int32_t flags) override {
        s_->Check("OutputBuffer.Play");
        CheckLooping(flags, "OutputBuffer.Play");
        s_->playing = true;
    }
    void Stop() override {
        s_->Check("OutputBuffer.Stop");
        s_->playing = false;
    }

private:
    std::shared_ptr<SimCardState> s_;
};

class SimOutputDevice : public OutputDevice {
public:
    explicit SimOutputDevice(std::shared_ptr<SimCardState> s) : s_(std::move(s)) {}
    void SetCooperativeLevel(intptr_t, int32_t) override { s_->Check("OutputDevice.SetCooperativeLevel"); }
    std::shared_ptr<OutputBuffer> CreateSoundBuffer(const BufferDesc& desc) override {
        s_->Check("OutputDevice.CreateSoundBuffer");
        CheckFormat(desc, "OutputDevice.CreateSoundBuffer");
        // A new buffer starts silent, stopped and at offset 0, replacing whatever an earlier
        // buffer held.
        s_->output.assign(static_cast<size_t>(desc.bufferBytes), 0);
        s_->playing = false;
        s_->playPos = 0;
        return std::make_shared<SimOutputBuffer>(s_);
    }

private:
    std::shared_ptr<SimCardState> s_;
};

class SimCaptureDevice : public CaptureDevice {
public:
    SimCaptureDevice(std::shared_ptr<SimCardState> s, std::weak_ptr<EventTable> events)
        : s_(std::move(s)), events_(std::move(events)) {}
    std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) override {
        s_->Check("CaptureDevice.CreateCaptureBuffer");
        CheckFormat(desc, "CaptureDevice.CreateCaptureBuffer");
        s_->capture.assign(static_cast<size_t>(desc.bufferBytes), 0);
        s_->capturing = false;
        s_->capturePos = 0;
        s_->notify.clear();
        s_->signals.clear();
        // Points notifications at the table owned by the root that made this device.
        s_->events = events_;
        return std::make_shared<SimCaptureBuffer>(s_);
    }

private:
    std::shared_ptr<SimCardState> s_;
    std::weak_ptr<EventTable> events_;
};

class SimRoot : public SoundRoot {
public:
    // The state keeps only a weak pointer, so LiveEvents reports 0 once every holder of the table
    // is gone.
    explicit SimRoot(std::shared_ptr<SimCardState> s) : s_(std::move(s)) { s_->events = events_; }
    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        s_->Check("Root.CreateOutputDevice");
        // Only the default device, named by an empty string, exists.
        if (!device.empty()) throw SoundError("Root.CreateOutputDevice: no device " + device);
        return std::make_shared<SimOutputDevice>(s_);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        s_->Check("Root.CreateCaptureDevice");
        if (!device.empty()) throw SoundError("Root.CreateCaptureDevice: no device " + device);
        return std::make_shared<SimCaptureDevice>(s_, events_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override {
        s_->Check("Root.CreateEvent");
        return events_->Create(target);
    }
    void DestroyEvent(int32_t eventId) override {
        s_->Check("Root.DestroyEvent");
        events_->Destroy(eventId);
    }

private:
    std::shared_ptr<SimCardState> s_;
    std::shared_ptr<EventTable> events_ = std::make_shared<EventTable>();
};

}  // namespace

SimSoundCard::SimSoundCard(EventPoster& poster, std::shared_ptr<OperationLog> log)
    : log_(std::move(log)), state_(std::make_shared<SimCardState>(poster)) {}

SimSoundCard::~SimSoundCard() = default;

// A scripted failure is logged and then rethrown. On success, the root is wrapped so that each of
// its operations is logged as well.
std::shared_ptr<SoundRoot> SimSoundCard::CreateRoot() {
    try {
        state_->Check("CreateSoundRoot");
    } catch (const SoundError& e) {
        log_->Add(std::string("CreateSoundRoot() failed: ") + e.what());
        throw;
    }
    log_->Add("CreateSoundRoot()");
    return WrapWithLog(std::make_shared<SimRoot>(state_), log_);
}

void SimSoundCard::Fail(const std::string& operation, int times) {
    // A count of 0 changes nothing, including an existing entry for the same operation.
    if (times == 0) return;
    state_->failures[operation] = times;
}

void SimSoundCard::HealAll() { state_->failures.clear(); }

void SimSoundCard::SetCaptureSignal(Signal signal) { state_->signal = std::move(signal); }

void SimSoundCard::Advance(int64_t frames) {
    SimCardState& s = *state_;
    // The clock advances for every frame, even when nothing is capturing or playing.
    for (int64_t i = 0; i < frames; ++i, ++s.now) {
        if (s.capturing && !s.capture.empty()) {
            // Without a signal the card captures silence (0, 0).
            const auto [left, right] = s.signal ? s.signal(s.now) : std::pair<int16_t, int16_t>{};
            std::memcpy(s.capture.data() + s.capturePos, &left, 2);
            std::memcpy(s.capture.data() + s.capturePos + 2, &right, 2);
            for (size_t n = 0; n < s.notify.size(); ++n) {
                // An offset fires when it lies within the 4 bytes just written. For example,
                // offset 1921 fires when capturePos is 1920. Raise goes through the poster, so the
                // callback waits until the queued work is run.
                if (s.notify[n].offset >= s.capturePos && s.notify[n].offset < s.capturePos + kFrameBytes) {
                    s.signals[n].Raise(s.poster);
                }
            }
            s.capturePos = (s.capturePos + kFrameBytes) % static_cast<int32_t>(s.capture.size());
        }
        if (s.playing && !s.output.empty()) {
            // Records where the frame was taken from before the cursor moves on.
            HeardFrame heard{s.now, s.playPos, 0, 0};
            std::memcpy(&heard.left, s.output.data() + s.playPos, 2);
            std::memcpy(&heard.right, s.output.data() + s.playPos + 2, 2);
            s.heard.push_back(heard);
            s.playPos = (s.playPos + kFrameBytes) % static_cast<int32_t>(s.output.size());
        }
    }
}

int64_t SimSoundCard::Now() const { return state_->now; }

void SimSoundCard::SetWriteLead(int32_t bytes) { state_->writeLead = bytes; }

void SimSoundCard::SetPlayCursor(int32_t bytes) { state_->playPos = bytes; }

bool SimSoundCard::Capturing() const { return state_->capturing; }
bool SimSoundCard::Playing() const { return state_->playing; }
int32_t SimSoundCard::CapturePosition() const { return state_->capturePos; }

const std::vector<SimSoundCard::HeardFrame>& SimSoundCard::Heard() const { return state_->heard; }

std::vector<int16_t> SimSoundCard::OutputContents() const {
    // The buffer size is a multiple of 4, so halving it gives an exact count of samples.
    std::vector<int16_t> samples(state_->output.size() / 2);
    std::memcpy(samples.data(), state_->output.data(), samples.size() * 2);
    return samples;
}

size_t SimSoundCard::LiveEvents() const {
    const auto events = state_->events.lock();
    return events ? events->Size() : 0;
}

}  // namespace vorlix::audio
