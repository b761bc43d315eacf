/*
 * Decorators that forward each sound operation to an inner object and add one text entry per call
 * to a shared OperationLog. Objects the inner devices create are wrapped in turn, so a wrapped
 * root logs everything made under it with the same log. The Logged helper formats the entry,
 * appends an integral result, and on SoundError logs the failure and rethrows it. Each destructor
 * logs a Release entry, which lands when the last shared owner lets go of the wrapper.
 */
#include "audio/logging_sound.h"

#include <cstdio>
#include <type_traits>
#include <utility>

namespace vorlix::audio {
namespace {

// Runs one operation and records it: "Object.Operation(args)", then
// " -> result" when it has one, or " failed: reason" when it throws.
template <class F>
auto Logged(OperationLog& log, std::string call, F&& operation) {
    using Result = decltype(operation());
    try {
        if constexpr (std::is_void_v<Result>) {
            operation();
            // The entry goes in only after the operation returns, so a throwing call leaves only
            // its failure entry.
            log.Add(std::move(call));
        } else {
            Result result = operation();
            // Only integral results are shown, as in "Root.CreateEvent() -> 3"; a created device
            // or buffer is logged with no result text.
            if constexpr (std::is_integral_v<Result>) call += " -> " + std::to_string(result);
            log.Add(std::move(call));
            return result;
        }
    } catch (const SoundError& e) {
        // call is still whole here because it is moved only after the operation has returned; the
        // rethrow hands the same error on to the caller.
        log.Add(call + " failed: " + e.what());
        throw;
    }
}

// Joins the values with the separator: {0, 4096, 0} gives "0, 4096, 0", and an empty list gives an
// empty string.
std::string Args(std::initializer_list<long long> values, const char* separator = ", ") {
    std::string out;
    for (const long long v : values) {
        if (!out.empty()) out += separator;
        out += std::to_string(v);
    }
    return out;
}

class LoggingCaptureBuffer : public CaptureBuffer {
public:
    LoggingCaptureBuffer(std::shared_ptr<CaptureBuffer> inner, std::shared_ptr<OperationLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    // The entry is written before inner_ is destroyed, since members go after the destructor body,
    // so the inner release follows the log line.
    ~LoggingCaptureBuffer() override { log_->Add("CaptureBuffer.Release()"); }

    void SetNotificationPositions(int32_t count, const NotifyPosition* positions) override {
        std::string call = "CaptureBuffer.SetNotificationPositions(" + std::to_string(count);
        // Each position is shown as offset:eventId, e.g. two positions give "(2, 0:1, 16384:2)";
        // positions must hold count entries.
        for (int32_t i = 0; i < count; ++i) {
            call += ", " + std::to_string(positions[i].offset) + ":" + std::to_string(positions[i].eventId);
        }
        // The lambda captures by reference and runs at once inside Logged, so count and positions
        // are read before this call returns.
        Logged(*log_, call + ")", [&] { inner_->SetNotificationPositions(count, positions); });
    }
    void Start(int32_t flags) override {
        Logged(*log_, "CaptureBuffer.Start(" + Args({flags}) + ")", [&] { inner_->Start(flags); });
    }
    void Stop() override {
        Logged(*log_, "CaptureBuffer.Stop()", [&] { inner_->Stop(); });
    }
    void ReadBuffer(int32_t start, int32_t bytes, void* dest, int32_t flags) override {
        Logged(*log_, "CaptureBuffer.ReadBuffer(" + Args({start, bytes, flags}) + ")",
               [&] { inner_->ReadBuffer(start, bytes, dest, flags); });
    }

private:
    std::shared_ptr<CaptureBuffer> inner_;
    std::shared_ptr<OperationLog> log_;
};

class LoggingOutputBuffer : public OutputBuffer {
public:
    LoggingOutputBuffer(std::shared_ptr<OutputBuffer> inner, std::shared_ptr<OperationLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    ~LoggingOutputBuffer() override { log_->Add("OutputBuffer.Release()"); }

    void GetCurrentPosition(CursorPositions& cursors) override {
        // Written out by hand because the result comes back through cursors, not a return value;
        // the success entry is added after the call so it can show the play and write positions.
        try {
            inner_->GetCurrentPosition(cursors);
        } catch (const SoundError& e) {
            log_->Add(std::string("OutputBuffer.GetCurrentPosition() failed: ") + e.what());
            throw;
        }
        log_->Add("OutputBuffer.GetCurrentPosition() -> " + Args({cursors.playPos, cursors.writePos}));
    }
    void WriteBuffer(int32_t start, int32_t bytes, const void* source, int32_t flags) override {
        Logged(*log_, "OutputBuffer.WriteBuffer(" + Args({start, bytes, flags}) + ")",
               [&] { inner_->WriteBuffer(start, bytes, source, flags); });
    }
    void SetCurrentPosition(int32_t position) override {
        Logged(*log_, "OutputBuffer.SetCurrentPosition(" + Args({position}) + ")",
               [&] { inner_->SetCurrentPosition(position); });
    }
    void Play(int32_t flags) override {
        Logged(*log_, "OutputBuffer.Play(" + Args({flags}) + ")", [&] { inner_->Play(flags); });
    }
    void Stop() override {
        Logged(*log_, "OutputBuffer.Stop()", [&] { inner_->Stop(); });
    }

private:
    std::shared_ptr<OutputBuffer> inner_;
    std::shared_ptr<OperationLog> log_;
};

class LoggingOutputDevice : public OutputDevice {
public:
    LoggingOutputDevice(std::shared_ptr<OutputDevice> inner, std::shared_ptr<OperationLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    ~LoggingOutputDevice() override { log_->Add("OutputDevice.Release()"); }

    void SetCooperativeLevel(intptr_t window, int32_t level) override {
        Logged(*log_, "OutputDevice.SetCooperativeLevel(" + Args({window, level}) + ")",
               [&] { inner_->SetCooperativeLevel(window, level); });
    }
    std::shared_ptr<OutputBuffer> CreateSoundBuffer(const BufferDesc& desc) override {
        // A failing create throws out of Logged before any wrapping; otherwise the new buffer is
        // wrapped with the same log, so its operations and release are recorded too.
        auto buffer = Logged(*log_, "OutputDevice.CreateSoundBuffer(" + DescText(desc) + ")",
                             [&] { return inner_->CreateSoundBuffer(desc); });
        return std::make_shared<LoggingOutputBuffer>(std::move(buffer), log_);
    }

private:
    std::shared_ptr<OutputDevice> inner_;
    std::shared_ptr<OperationLog> log_;
};

class LoggingCaptureDevice : public CaptureDevice {
public:
    LoggingCaptureDevice(std::shared_ptr<CaptureDevice> inner, std::shared_ptr<OperationLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    ~LoggingCaptureDevice() override { log_->Add("CaptureDevice.Release()"); }

    std::shared_ptr<CaptureBuffer> CreateCaptureBuffer(const BufferDesc& desc) override {
        auto buffer = Logged(*log_, "CaptureDevice.CreateCaptureBuffer(" + DescText(desc) + ")",
                             [&] { return inner_->CreateCaptureBuffer(desc); });
        return std::make_shared<LoggingCaptureBuffer>(std::move(buffer), log_);
    }

private:
    std::shared_ptr<CaptureDevice> inner_;
    std::shared_ptr<OperationLog> log_;
};

class LoggingSoundRoot : public SoundRoot {
public:
    LoggingSoundRoot(std::shared_ptr<SoundRoot> inner, std::shared_ptr<OperationLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    ~LoggingSoundRoot() override { log_->Add("Root.Release()"); }

    std::shared_ptr<OutputDevice> CreateOutputDevice(const std::string& device) override {
        auto made = Logged(*log_, "Root.CreateOutputDevice(\"" + device + "\")",
                           [&] { return inner_->CreateOutputDevice(device); });
        // The made device is wrapped so that buffers it creates are logged as well.
        return std::make_shared<LoggingOutputDevice>(std::move(made), log_);
    }
    std::shared_ptr<CaptureDevice> CreateCaptureDevice(const std::string& device) override {
        auto made = Logged(*log_, "Root.CreateCaptureDevice(\"" + device + "\")",
                           [&] { return inner_->CreateCaptureDevice(device); });
        return std::make_shared<LoggingCaptureDevice>(std::move(made), log_);
    }
    int32_t CreateEvent(DirectXEvent8& target) override {
        return Logged(*log_, "Root.CreateEvent()", [&] { return inner_->CreateEvent(target); });
    }
    void DestroyEvent(int32_t eventId) override {
        Logged(*log_, "Root.DestroyEvent(" + Args({eventId}) + ")", [&] { inner_->DestroyEvent(eventId); });
    }
    void SetDeviceNotices(std::function<void(const std::string&)> show) override {
        // Passed straight through: installing the notice handler makes no log entry.
        inner_->SetDeviceNotices(std::move(show));
    }

private:
    std::shared_ptr<SoundRoot> inner_;
    std::shared_ptr<OperationLog> log_;
};

}  // namespace

std::shared_ptr<SoundRoot> WrapWithLog(std::shared_ptr<SoundRoot> root, std::shared_ptr<OperationLog> log) {
    // The log is shared with every wrapper made under this root and lives as long as any of them
    // holds it.
    return std::make_shared<LoggingSoundRoot>(std::move(root), std::move(log));
}

std::string FormatText(const PcmFormat& f) {
    // Fields in declaration order, joined by commas with no spaces.
    return Args({f.formatTag, f.channels, f.samplesPerSec, f.avgBytesPerSec, f.blockAlign, f.bitsPerSample,
                 f.extraSize},
                ",");
}

std::string DescText(const BufferDesc& desc) {
    char flags[16];
    // The flags are printed in hexadecimal with a 0x prefix; bytes and format follow in decimal.
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(desc.flags));
    return std::string("flags=") + flags + " bytes=" + std::to_string(desc.bufferBytes) +
           " format=" + FormatText(desc.format);
}

}  // namespace vorlix::audio
