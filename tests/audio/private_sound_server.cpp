/*
 * Builds, runs and queries a private sound server for tests: either a lone pulseaudio daemon, or a
 * chain of dbus-daemon, pipewire, wireplumber and pipewire-pulse. The constructor makes the
 * temporary folder and points this process's environment at it, so each server part and each pactl
 * or pw-metadata started later works inside it. Start stops any earlier run, launches the parts
 * into parts_, then uses pactl to wait until the server answers and, for PipeWire, to load the
 * sinks. It also waits until pactl info names speaker and band.monitor as the defaults. The query
 * helpers run pactl as a child, send its output to a file in the folder and parse that file.
 */
#include "private_sound_server.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorlix::test {
namespace {

using Clock = std::chrono::steady_clock;

// Converts fractional seconds such as 2.5 into the clock's own duration, so they can be added to
// now().
Clock::time_point After(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string KindName(ServerKind kind) { return kind == ServerKind::kPipeWire ? "PipeWire" : "PulseAudio"; }

// Checks the programs in order and reports only the first one that is missing; an empty result
// means all of them were found.
std::string MissingFor(ServerKind kind) {
    const std::vector<std::string> programs =
        kind == ServerKind::kPipeWire ? std::vector<std::string>{"pipewire",    "wireplumber", "pipewire-pulse",
                                                                 "dbus-daemon", "pactl",       "pw-metadata"}
                                      : std::vector<std::string>{"pulseaudio", "pactl"};
    for (const auto& p : programs) {
        if (!OnPath(p)) {
            return p + " is not installed (packages pulseaudio, pulseaudio-utils, pipewire, "
                       "pipewire-pulse, wireplumber, dbus)";
        }
    }
    return "";
}

PrivateSoundServer::PrivateSoundServer(ServerKind kind, bool logUnderruns)
    : kind_(kind), logUnderruns_(logUnderruns) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-sound-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    const std::string dir = folder_.string();
    // The pulse subfolder holds the native socket for both kinds, since PULSE_RUNTIME_PATH and
    // PULSE_SERVER point into it.
    std::filesystem::create_directories(folder_ / "pulse");
    std::ofstream(folder_ / "client.conf") << "autospawn = no\n";

    // The server and its clients find everything in the folder; the user's
    // own server, settings and session bus stay out of it. Running as root
    // is allowed in this per-user mode, with a warning.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir + "/pulse").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
    // The PipeWire parts need a session bus at this path, which StartPipeWire starts later;
    // "disabled:" keeps PulseAudio off any bus. setenv copies the string, and the temporary string
    // lives until setenv has returned.
    setenv("DBUS_SESSION_BUS_ADDRESS",
           kind_ == ServerKind::kPipeWire ? ("unix:path=" + dir + "/bus").c_str() : "disabled:", 1);
    unsetenv("DISPLAY");
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");
    // Without this, PipeWire clients could follow a remote named by the caller's environment
    // instead of the folder's pipewire-0.
    unsetenv("PIPEWIRE_REMOTE");
}

PrivateSoundServer::~PrivateSoundServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// The output of every run goes to pactl.log, which Log() reports next to the server log.
bool PrivateSoundServer::Pactl(const std::vector<std::string>& args, double timeoutSeconds) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess pactl(argv, (folder_ / "pactl.log").string());
    // Succeeds only when pactl ended within the timeout with exit status 0; a timeout or a kill by
    // signal counts as failure.
    return pactl.Wait(timeoutSeconds) && WIFEXITED(pactl.ExitStatus()) && WEXITSTATUS(pactl.ExitStatus()) == 0;
}

// Returns without waiting for the daemon; the pactl info retries in Start find out whether it came
// up.
bool PrivateSoundServer::StartPulseAudio() {
    const std::string dir = folder_.string();
    std::ofstream(folder_ / "server.pa")
        << "load-module module-native-protocol-unix socket=" << dir << "/pulse/native auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=band rate=48000 channels=2\n"
        << "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n"
        << "set-default-sink speaker\n"
        << "set-default-source band.monitor\n";
    std::vector<std::string> argv{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--system=no",
                                  "--exit-idle-time=-1",
                                  "--disable-shm=yes",
                                  "--use-pid-file=no",
                                  "--realtime=yes",
                                  "--high-priority=yes",
                                  "--log-target=stderr",
                                  "-F",
                                  dir + "/server.pa"};
    // At debug level, the pulseaudio log carries the underruns that logUnderruns_ asks for.
    if (logUnderruns_) argv.emplace_back("--log-level=debug");
    parts_.push_back(std::make_unique<ChildProcess>(argv, dir + "/server.log"));
    return true;
}

bool PrivateSoundServer::StartPipeWire(double timeoutSeconds) {
    const std::string dir = folder_.string();
    const std::string log = dir + "/server.log";
    std::error_code ignored;
    // A bus socket left over from an earlier run would let the wait below pass before the new
    // dbus-daemon listens.
    std::filesystem::remove(folder_ / "bus", ignored);
    parts_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + dir + "/bus"},
        log));
    // The two waits below share this one deadline.
    const auto until = After(timeoutSeconds);
    while (!std::filesystem::exists(folder_ / "bus")) {
        // Gives up when the deadline has passed or when the part just started has already exited.
        if (Clock::now() > until || !parts_.back()->Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Its clients give up at once when they find no server behind the
    // socket, as they would find a stale one left by a server that was
    // stopped: they start once the new server's socket is there.
    std::filesystem::remove(folder_ / "pipewire-0", ignored);
    parts_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, log));
    while (!std::filesystem::exists(folder_ / "pipewire-0")) {
        if (Clock::now() > until || !parts_.back()->Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Neither of these two is waited for here; the pactl retries in Start cover them.
    for (const char* program : {"wireplumber", "pipewire-pulse"}) {
        const bool pulse = std::string(program) == "pipewire-pulse";
        // PIPEWIRE_DEBUG is set only around the spawn of pipewire-pulse, so only that part
        // inherits it; the unsetenv that follows also clears any value the caller had set.
        if (pulse && logUnderruns_) setenv("PIPEWIRE_DEBUG", "2,mod.protocol-pulse:4", 1);
        parts_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{program}, log));
        unsetenv("PIPEWIRE_DEBUG");
    }
    return true;
}

bool PrivateSoundServer::Start(double timeoutSeconds) {
    // Stopping first means a repeated Start never leaves old parts running beside new ones.
    Stop();
    const auto until = After(timeoutSeconds);
    // Each pactl call gets at most 5 s, so one hung call cannot use up the whole timeout.
    const double step = 5.0;
    if (kind_ == ServerKind::kPipeWire ? !StartPipeWire(timeoutSeconds) : !StartPulseAudio()) return false;

    // If any part has exited, the server cannot come up, so the waits below give up at once.
    const auto running = [&] {
        for (auto& part : parts_) {
            if (!part->Running()) return false;
        }
        return true;
    };
    const auto retry = [&](const std::vector<std::string>& args) {
        while (Clock::now() < until) {
            if (!running()) return false;
            if (Pactl(args, step)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    if (!retry({"info"})) return false;
    // PulseAudio loads its sinks from server.pa; PipeWire gets them through pactl once it answers.
    if (kind_ == ServerKind::kPipeWire && !MakeSinks(step)) return false;
    // The session manager takes the defaults in its own time: wait until the
    // server names them, as clients will find them.
    while (Clock::now() < until) {
        if (!running()) return false;
        // The output path is passed to sh as $0, so sh redirects pactl's output to info.txt
        // without the path being spliced into the script.
        ChildProcess probe({"sh", "-c", "pactl info > \"$0\"", (folder_ / "info.txt").string()},
                           (folder_ / "pactl.log").string());
        if (probe.Wait(step) && WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 0) {
            std::ifstream in(folder_ / "info.txt");
            std::stringstream text;
            text << in.rdbuf();
            // The patterns include the newline, so a default named "speaker2" would not count as
            // "speaker".
            if (text.str().find("Default Sink: speaker\n") != std::string::npos &&
                text.str().find("Default Source: band.monitor\n") != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool PrivateSoundServer::MakeSinks(double timeoutSeconds) const {
    for (const char* sink : {"band", "speaker"}) {
        if (!AddSink(sink, timeoutSeconds)) return false;
    }
    // The session manager makes the store the defaults are kept in in its
    // own time: until it has, PipeWire's pulse layer refuses to set them
    // ("Not supported").
    const auto until = After(timeoutSeconds);
    // If the sink default succeeds but the source default fails, the next pass sets both again.
    while (!Pactl({"set-default-sink", "speaker"}, timeoutSeconds) ||
           !Pactl({"set-default-source", "band.monitor"}, timeoutSeconds)) {
        // The deadline is checked only after a failed attempt, and each attempt may wait
        // timeoutSeconds per pactl call, so the total can exceed timeoutSeconds.
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool PrivateSoundServer::AddSink(const std::string& name, double timeoutSeconds) const {
    // 48 kHz stereo, the same format the pulseaudio script loads for band and speaker.
    return Pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=2"},
                 timeoutSeconds);
}

std::string PrivateSoundServer::SinkModule(const std::string& name, double timeoutSeconds) const {
    const std::filesystem::path list = folder_ / "modules.txt";
    // The short listing gives one module per line: the index, the module name, then its arguments
    // separated by whitespace.
    ChildProcess probe({"sh", "-c", "pactl list short modules > \"$0\"", list.string()},
                       (folder_ / "pactl.log").string());
    if (!probe.Wait(timeoutSeconds) || !WIFEXITED(probe.ExitStatus()) || WEXITSTATUS(probe.ExitStatus()) != 0) {
        return "";
    }
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, module, argument;
        fields >> index >> module;
        while (fields >> argument) {
            // Needs the whole argument to be equal, so "sink_name=band" does not match
            // "sink_name=band2"; the first matching module wins.
            if (module == "module-null-sink" && argument == "sink_name=" + name) return index;
        }
    }
    return "";
}

std::string PrivateSoundServer::StreamOf(const std::string& kind, const std::string& application,
                                         double timeoutSeconds) const {
    const std::filesystem::path list = folder_ / "streams.txt";
    // The path is passed as $0 and the kind as $1, so neither is spliced into the shell text.
    ChildProcess probe({"sh", "-c", "pactl list \"$1\" > \"$0\"", list.string(), kind},
                       (folder_ / "pactl.log").string());
    if (!probe.Wait(timeoutSeconds) || !WIFEXITED(probe.ExitStatus()) || WEXITSTATUS(probe.ExitStatus()) != 0) {
        return "";
    }
    std::ifstream in(list);
    std::string line, index;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        // An unindented line with a '#', such as "Sink Input #12", starts an entry; the text after
        // the '#' ("12") becomes the current index.
        if (!line.empty() && line[0] != '\t' && line[0] != ' ' && hash != std::string::npos) {
            index = line.substr(hash + 1);
        } else if (line.find("application.name = \"" + application + "\"") != std::string::npos) {
            return index;
        }
    }
    return "";
}

std::filesystem::path PrivateSoundServer::AddPipeSink(const std::string& name, double timeoutSeconds) const {
    // The FIFO lives in the folder, so the destructor removes it with everything else.
    const std::filesystem::path fifo = folder_ / (name + ".fifo");
    const bool made = Pactl({"load-module", "module-pipe-sink", "sink_name=" + name, "file=" + fifo.string(),
                             "format=s16le", "rate=48000", "channels=2"},
                            timeoutSeconds);
    return made ? fifo : std::filesystem::path();
}

std::filesystem::path PrivateSoundServer::AddPipeSource(const std::string& name, double timeoutSeconds) const {
    const std::filesystem::path fifo = folder_ / (name + ".fifo");
    const bool made = Pactl({"load-module", "module-pipe-source", "source_name=" + name,
                             "file=" + fifo.string(), "format=s16le", "rate=48000", "channels=2"},
                            timeoutSeconds);
    return made ? fifo : std::filesystem::path();
}

bool PrivateSoundServer::ForcePeriod(int frames, double timeoutSeconds) const {
    // On PulseAudio, returns false without running anything.
    if (kind_ != ServerKind::kPipeWire) return false;
    // Sets clock.force-quantum for subject 0 in the "settings" metadata to `frames`.
    ChildProcess metadata({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)},
                          (folder_ / "pactl.log").string());
    return metadata.Wait(timeoutSeconds) && WIFEXITED(metadata.ExitStatus()) &&
           WEXITSTATUS(metadata.ExitStatus()) == 0;
}

bool PrivateSoundServer::Stop() {
    bool clean = true;
    // Popping from the back stops the parts in reverse start order, so the bus goes last. Because
    // Stop() is called before && clean, every part is stopped even after one has failed.
    while (!parts_.empty()) {
        clean = parts_.back()->Stop() && clean;
        parts_.pop_back();
    }
    return clean;
}

std::string PrivateSoundServer::Log() const {
    std::stringstream text;
    // Joins the server log and the pactl log, each headed by its file name.
    for (const char* name : {"server.log", "pactl.log"}) {
        std::ifstream in(folder_ / name);
        text << name << ":\n" << in.rdbuf();
    }
    return text.str();
}

}  // namespace vorlix::test
