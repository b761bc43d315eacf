// A PulseAudio server of the test's own, in a temporary folder, with two
// null sinks: "band", whose monitor is the default source, and "speaker",
// the default sink. This process and the programs it starts afterwards
// reach it through PULSE_SERVER; nothing of the user's session is touched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace vorlix::test {

class PrivatePulseServer {
public:
    PrivatePulseServer();
    // Stops the server if it still runs and removes the folder.
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts it and waits until it answers; false (see Log()) otherwise.
    bool Start(double timeoutSeconds = 10.0);
    // Ends it; true when it ended on request.
    bool Stop();

    const std::filesystem::path& Folder() const { return folder_; }
    std::string Log() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace vorlix::test
