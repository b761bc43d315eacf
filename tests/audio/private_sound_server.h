// A sound server of the test's own, in a temporary folder, with two null
// sinks: "band", whose monitor is the default source, and "speaker", the
// default sink. Either a PulseAudio server, or PipeWire with its session
// manager and its PulseAudio service (and a session bus for them), as most
// desktops now run. This process and the programs it starts afterwards reach
// it through PULSE_SERVER; nothing of the user's session is touched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace vorlix::test {

enum class ServerKind { kPulseAudio, kPipeWire };

// "PulseAudio" or "PipeWire", as test names show them.
std::string KindName(ServerKind kind);
// Whether this machine has the programs for such a server; else why not.
std::string MissingFor(ServerKind kind);

// Frames for which the server may keep the channels of a flushed stream
// apart: a PipeWire quantum (1024 frames by default), none on PulseAudio.
inline size_t FlushDropoutFrames(ServerKind kind) { return kind == ServerKind::kPipeWire ? 1024 : 0; }

class PrivateSoundServer {
public:
    // `logUnderruns`: the server's log (Log()) names every underrun of a
    // playback stream, at the cost of a busier server.
    explicit PrivateSoundServer(ServerKind kind = ServerKind::kPulseAudio, bool logUnderruns = false);
    // Stops the server if it still runs and removes the folder.
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts it (again, after Stop), makes the sinks and waits until they
    // serve; false (see Log()) otherwise.
    bool Start(double timeoutSeconds = 20.0);
    // Ends it; true when every part ended on request.
    bool Stop();

    // Loads the band and speaker null sinks and makes them the defaults, as
    // Start does: after a test unloaded them, say.
    bool MakeSinks(double timeoutSeconds = 5.0) const;
    // One more null sink, `name`: where a plain client's loopback plays, to
    // be recorded beside the receiver's output.
    bool AddSink(const std::string& name, double timeoutSeconds = 5.0) const;
    // A sink `name` that plays into a FIFO, or a source `name` that records
    // from one, for a PacedPipeReader or PacedPipeWriter to keep at a sound
    // card's pace; the FIFO's path, empty when the server refused.
    std::filesystem::path AddPipeSink(const std::string& name, double timeoutSeconds = 5.0) const;
    std::filesystem::path AddPipeSource(const std::string& name, double timeoutSeconds = 5.0) const;

    // The module of the null sink `name`, to unload it (and so its monitor)
    // as a device that is unplugged goes; empty when there is none.
    std::string SinkModule(const std::string& name, double timeoutSeconds = 5.0) const;

    // The index of the first of `kind` ("source-outputs" or "sink-inputs")
    // that the program named `application` made; empty when none.
    std::string StreamOf(const std::string& kind, const std::string& application,
                         double timeoutSeconds = 5.0) const;

    // PipeWire runs its whole graph in periods of `frames` from now on, as
    // another program that asks for them would make it; 0 leaves the period
    // to the streams again. False on PulseAudio, whose sinks know no such
    // setting, or when the server refused it.
    bool ForcePeriod(int frames, double timeoutSeconds = 5.0) const;

    ServerKind Kind() const { return kind_; }
    const std::filesystem::path& Folder() const { return folder_; }
    std::string Log() const;

    // Runs pactl with `args` on this server to its end; whether it succeeded.
    bool Pactl(const std::vector<std::string>& args, double timeoutSeconds = 10.0) const;

private:
    bool StartPulseAudio();
    bool StartPipeWire(double timeoutSeconds);

    ServerKind kind_;
    bool logUnderruns_;
    std::filesystem::path folder_;
    // In the order they start; stopped in reverse.
    std::vector<std::unique_ptr<ChildProcess>> parts_;
};

}  // namespace vorlix::test
