// What the end-to-end tests share: running the programs, and a band with
// one station to receive.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_sound_server.h"
#include "receiver/dsp.h"

namespace vorlix::test {

inline std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program to its end; its output goes to `log`.
inline int RunToEnd(const std::vector<std::string>& argv, const std::string& log, double seconds) {
    ChildProcess child(argv, log);
    if (!child.Wait(seconds)) return -1;
    return WIFEXITED(child.ExitStatus()) ? WEXITSTATUS(child.ExitStatus()) : -1;
}

// Why a headless run of the window on a server of `kind` cannot be made
// here; "" when it can.
inline std::string MissingForHeadlessRun(ServerKind kind) {
    for (const char* tool : {"paplay", "parecord", "Xvfb", "openbox", "xdotool", "wmctrl"}) {
        if (!OnPath(tool)) return std::string(tool) + " is not installed";
    }
    return MissingFor(kind);
}

// Writes dir/band.wav, 30 s: a station at tuning slider `position` sending
// `source` (as vorlix-band takes it), beside a beacon and noise of `noiseDb`.
// False, with the reason in dir/band.log, when vorlix-band failed.
inline bool WriteStationBand(const std::string& dir, int16_t position, const std::string& source,
                             const std::string& noiseDb, const std::vector<std::string>& faults = {}) {
    const std::string station = std::to_string(CarrierHz(position)) + ":" + source;
    std::vector<std::string> args{VORLIX_BAND_EXE, "--station", station,      "--carrier", "9000",
                                  "--noise",       noiseDb,     "--duration", "30"};
    args.insert(args.end(), faults.begin(), faults.end());
    args.push_back(dir + "/band.wav");
    return RunToEnd(args, dir + "/band.log", 60) == 0;
}

}  // namespace vorlix::test
