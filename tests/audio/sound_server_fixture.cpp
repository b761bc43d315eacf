/*
 * Runs tests against a private sound server. StartServer starts the server, sends stderr to a file
 * and builds the Qt application and TestWindow, whose sound code hands work to the Qt event loop
 * through QtPoster. Tests start pacat, parec and shell children through Start, and the fixture
 * owns them until StopChildren. Record writes raw stereo into files, AwaitRecordings waits for
 * each file's first piece, and FinishRecordings uses that piece's size to wait for the rest before
 * stopping the recorder. TearDown takes things down in the order window, children, stderr, server.
 */
#include "sound_server_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio/pulse/pulse_sound.h"

namespace vorlix::test {

// Seconds on the steady clock, used for every deadline and post time here. Only differences
// between these values mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void QtPoster::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // The time is taken when work is handed over, not when it runs. AddLateCapture reads these
        // times through Times() to find capture that came late.
        times_.push_back(Now());
    }
    // The work is queued, so it runs in the application's event loop, and only while
    // TestWindow::Run keeps that loop going.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::vector<double> QtPoster::Times() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the same lock that Post adds under.
    return times_;
}

std::vector<double> LatePauses(const std::vector<double>& times) {
    std::vector<double> late;
    for (size_t i = 1; i < times.size(); ++i) {
        // Only pauses longer than 64 ms are kept. Example: times 0, 0.043 and 0.150 s give pauses
        // of 43 and 107 ms, and only 107 is returned.
        const double ms = (times[i] - times[i - 1]) * 1000;
        if (ms > 64) late.push_back(ms);
    }
    return late;
}

std::string Text(const std::vector<double>& ms) {
    std::string text;
    // Each value is cut to whole ms, and an empty list reads " none" so a message still reads as a
    // sentence.
    for (const double m : ms) text += " " + std::to_string(static_cast<int>(m));
    return text.empty() ? " none" : text;
}

std::shared_ptr<audio::SoundRoot> TestWindow::CreateSoundRoot() {
    // Wrapped with log_ so every call on the sound objects is counted there; PlaybackStarts reads
    // that log.
    return audio::WrapWithLog(audio::CreatePulseSoundRoot(poster_, "Vorlix SSB test"), log_);
}

void TestWindow::DirectXEvent8_DXCallback(int32_t eventid) {
    // The cycle is handed on first, and then its time is taken from st_. StartStreaming counts
    // cycleSeconds to tell that cycles come.
    streaming.DirectXEvent8_DXCallback(eventid);
    cycleSeconds.push_back(st_.tEnd - st_.tStart);
    cycleStarts.push_back(st_.tStart);
}

void TestWindow::Run(double seconds) {
    // Blocks the caller: the timer quits the event loop after `seconds`, and until then posted
    // work and timers run. It is static, so tests call it without a window.
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

std::vector<std::string> RawArgs(std::vector<std::string> args) {
    // The flags are appended to the caller's copy and set the format that ReadRaw expects.
    for (const char* a : {"--raw", "--rate=48000", "--channels=2", "--format=s16le"}) args.emplace_back(a);
    return args;
}

std::vector<int16_t> ReadRaw(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two samples make one 4-byte stereo frame. A trailing partial frame is dropped, a missing
    // file gives an empty vector, and samples are read in the host's byte order.
    std::vector<int16_t> samples(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

Spinner::Spinner(const std::filesystem::path& log)
    : process_({"sh", "-c", "while :; do :; done"}, log.string()) {}

double Stalls::Longest() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }

size_t Stalls::Over(double limit) const {
    return static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [limit](double s) { return s >= limit; }));
}

double Stalls::BeyondLead(double leadMs) const {
    double sum = 0;
    // Only the part of each stall past the lead is summed: stalls of 30 and 120 ms with a 50 ms
    // lead give 70.
    for (const double s : ms) sum += std::max(0.0, s - leadMs);
    return sum;
}

size_t Stalls::QuietWindowsBeyondLead(double leadMs) const {
    constexpr double kWindowMs = kQuietWindowFrames / kRate * 1000;
    size_t windows = 0;
    for (const double s : ms) {
        // A silence can touch one window more than it fills, hence the +1. Example: 30 ms past the
        // lead with 20 ms windows gives ceil(1.5) + 1 = 3 windows.
        if (s > leadMs) windows += static_cast<size_t>(std::ceil((s - leadMs) / kWindowMs)) + 1;
    }
    return windows;
}

void Stalls::AddLateCapture(const std::vector<double>& postTimes, double since) {
    // Only posts at or after `since` count, so a slow start before that point does not show as a
    // stall.
    std::vector<double> times;
    std::copy_if(postTimes.begin(), postTimes.end(), std::back_inserter(times),
                 [since](double t) { return t >= since; });
    for (const double pause : LatePauses(times)) {
        // kBlockMs is taken off as the expected pause between posts, and the rest is the stall. A
        // pause of 2 × kBlockMs − 5 ms or more counts as a whole block late, allowing 5 ms of
        // slack.
        ms.push_back(pause - kBlockMs);
        ++lateCaptures;
        if (pause >= 2 * kBlockMs - 5) ++captureBursts;
    }
}

std::string Stalls::Text() const {
    return "this machine stalled " + std::to_string(Over(kLeadMs)) + " times beyond the lead, up to " +
           std::to_string(static_cast<int>(Longest())) + " ms, " + std::to_string(lateCaptures) +
           " of those pauses capture handed over late, " + std::to_string(captureBursts) +
           " of them by a block or more";
}

StderrCapture::StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    // Flushed first, so output buffered before the redirect still goes to the real stderr.
    std::fflush(stderr);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If the file cannot be opened, stderr is left alone and saved_ is not set here, so the
    // destructor's check decides what happens.
    if (fd < 0) return;
    saved_ = dup(STDERR_FILENO);
    // Redirecting descriptor 2 itself catches writes from any thread and from C code, not only
    // from std::cerr. The saved copy lets the destructor put it back.
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    if (saved_ < 0) return;
    // Flushed before restoring, so anything still buffered lands in the file and not on the real
    // stderr.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    // What was said meanwhile, less the receiver's steady reports of its
    // cycle time, which would only bury the rest.
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Average Loop Time")) std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::vector<std::string> StderrCapture::Lines(std::string_view prefix) const {
    // Flushed so lines still in stdio's buffer reach the file before it is read. The whole file is
    // read again on each call.
    std::fflush(stderr);
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

// Each SetCurrentPosition on an output buffer counts as one playback start.
size_t PlaybackStarts(const audio::OperationLog& log) { return log.Count("OutputBuffer.SetCurrentPosition"); }

std::string Steadiness::Text() const {
    std::string text = "receiver: " + receiver.Text() + "; loopback: " + loopback.Text();
    if (!heard) {
        // snprintf cuts the text short if it does not fit in the 160 bytes.
        char seconds[160];
        std::snprintf(seconds, sizeof seconds,
                      " (too little to judge: %.2f s of the receiver and %.2f s of the loopback recorded "
                      "from their onsets)",
                      receiverSeconds, loopbackSeconds);
        text += seconds;
    }
    return text;
}

Steadiness CompareSteadiness(const std::filesystem::path& receiverRaw, const std::filesystem::path& loopbackRaw,
                             double skipSeconds, double seconds) {
    Steadiness s;
    // Only the left channel of each recording is judged.
    const std::vector<double> out = Channel(ReadRaw(receiverRaw), 0);
    const std::vector<double> loop = Channel(ReadRaw(loopbackRaw), 0);
    // The receiver's and the loopback's levels are each scaled to their own full amplitude,
    // kHeardLoud and kLoud.
    const Heard heardOut(out, kHeardLoud), heardLoop(loop, kLoud);
    const auto skip = static_cast<size_t>(skipSeconds * kRate);
    const auto span = static_cast<size_t>(seconds * kRate);
    // An onset in windows becomes a frame number. With no onset it lands at the end of the last
    // whole window, so the seconds after it come to less than one window.
    const size_t outOnset = heardOut.onset.value_or(heardOut.level.size()) * kWindowFrames;
    const size_t loopOnset = heardLoop.onset.value_or(heardLoop.level.size()) * kWindowFrames;
    s.receiverSeconds = static_cast<double>(out.size() - std::min(outOnset, out.size())) / kRate;
    s.loopbackSeconds = static_cast<double>(loop.size() - std::min(loopOnset, loop.size())) / kRate;
    const size_t outFrom = outOnset + skip;
    const size_t loopFrom = loopOnset + skip;
    // Both recordings need an onset and, after it, skipSeconds plus seconds of sound. Otherwise
    // only the recorded seconds are filled in, for Text to report.
    s.heard =
        heardOut.onset && heardLoop.onset && outFrom + span <= out.size() && loopFrom + span <= loop.size();
    if (!s.heard) return s;
    // Both are judged over the same length, each from its own onset plus the skip.
    s.receiver = QuietWindows(out, outFrom, outFrom + span);
    s.loopback = QuietWindows(loop, loopFrom, loopFrom + span);
    return s;
}

void SoundServerFixture::StartServer(ServerKind kind) {
    const std::string missing = MissingFor(kind);
    // GTEST_SKIP returns from StartServer, and a test that calls it from SetUp is then skipped.
    if (!missing.empty()) GTEST_SKIP() << "the sound-server test needs a real server: " << missing;
    // Once, before the sound thread reads it: the receiver names each
    // overlap restart, with both cursors, on stderr.
    if (std::getenv("VORLIX_LOOP_TIME") == nullptr) setenv("VORLIX_LOOP_TIME", "1", 1);
    server_ = std::make_unique<PrivateSoundServer>(kind);
    ASSERT_TRUE(server_->Start()) << server_->Log();
    // Stderr goes to the file from here until TearDown.
    stderr_ = std::make_unique<StderrCapture>(File("stderr.log"));
    // These are static because QCoreApplication keeps references to argc and argv for its whole
    // life. One application serves every test in the process and is created only if none exists
    // yet.
    static int argc = 1;
    static char name[] = "pulse_server_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc, argv);
    window_ = std::make_unique<TestWindow>(*state_, log_);
}

void SoundServerFixture::TearDown() {
    // The window goes first, so nothing posts work or plays into the server while it is taken
    // down. The children go next, as they talk to the server, and then stderr is restored and
    // echoed.
    window_.reset();
    StopChildren();
    stderr_.reset();
    if (server_) {
        const auto folder = server_->Folder();

        server_.reset();
        // Resetting the server must remove its folder and leave no process that
        // ProcessesMentioning finds for it.
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(ProcessesMentioning(folder.string()), 0u) << "a process was left behind";
    }
}

void SoundServerFixture::StopChildren() {
    // Each child is expected to stop on its own. One that had to be killed fails the test but is
    // still cleared.
    for (auto& child : children_) EXPECT_TRUE(child->Stop()) << "pid " << child->Pid() << " had to be killed";
    children_.clear();
}

ChildProcess* SoundServerFixture::Start(const std::vector<std::string>& argv) {
    // Every child writes to children.log. The returned pointer stays valid until StopChildren
    // clears children_.
    children_.push_back(std::make_unique<ChildProcess>(argv, File("children.log").string()));
    return children_.back().get();
}

ChildProcess* SoundServerFixture::PlayBand() {
    // The file is written only if it is not there yet, and later calls reuse it. The tone is loud
    // for kStepSeconds, then quiet up to kInputSeconds.
    if (!std::filesystem::exists(File("band.raw"))) {
        const auto frames = static_cast<int>(kInputSeconds * kRate);
        const int loudFrames = static_cast<int>(kStepSeconds * kRate);
        auto iq = ComplexTone(kToneHz, kLoud, loudFrames);
        const auto quiet = ComplexTone(kToneHz, kQuiet, frames - loudFrames, loudFrames);
        iq.insert(iq.end(), quiet.begin(), quiet.end());
        std::ofstream(File("band.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(iq.data()), static_cast<std::streamsize>(iq.size() * 2));
    }
    // The player keeps plenty in hand, so that the band's sound has no gaps.
    return Start(
        RawArgs({"pacat", "--playback", "--device=band", "--latency-msec=300", File("band.raw").string()}));
}

SoundServerFixture::Recording SoundServerFixture::Record(const std::string& device, const std::string& file,
                                                         int latencyMs) {
    std::vector<std::string> argv{"pacat", "--record", "--device=" + device};
    // A latency of 0 or less leaves pacat's own default in place.
    if (latencyMs > 0) argv.push_back("--latency-msec=" + std::to_string(latencyMs));
    argv.push_back(File(file).string());
    return {Start(RawArgs(argv)), file};
}

namespace {

uintmax_t FileSize(const std::filesystem::path& file) {
    std::error_code ignored;
    // Any error, such as a file that does not exist yet, reads as 0 bytes.
    const uintmax_t size = std::filesystem::file_size(file, ignored);
    return ignored ? 0 : size;
}

}  // namespace

bool SoundServerFixture::AwaitRecordings(const std::vector<Recording>& recordings, double timeoutSeconds) {
    const double until = Now() + timeoutSeconds;
    size_t pending = recordings.size();
    while (pending > 0 && Now() < until) {
        // The loop runs 20 ms at a time, so the sound code keeps working while the test waits.
        TestWindow::Run(0.02);
        pending = 0;
        for (const Recording& r : recordings) {
            if (firstPiece_.count(r.file) > 0) continue;
            if (const uintmax_t bytes = FileSize(File(r.file)); bytes > 0) {
                // The first size seen is remembered as one piece, and a file already known counts
                // as done at once. The result is false if any file is still empty at the timeout.
                firstPiece_[r.file] = bytes;
            } else {
                ++pending;
            }
        }
    }
    return pending == 0;
}

namespace {

// Whether a recording has had sound and has been silent for its last 0.3 s.
bool EndsInSilence(const std::filesystem::path& file) {
    const std::vector<double> left = Channel(ReadRaw(file), 0);
    constexpr size_t kTail = 15;  // windows of 20 ms
    std::vector<double> levels;
    for (size_t f = 0; f + kQuietWindowFrames <= left.size(); f += kQuietWindowFrames) {
        levels.push_back(Rms(std::span<const double>(left.data() + f, kQuietWindowFrames)));
    }
    // A recording of 15 windows or fewer is never taken as ended. The loudest window must exceed
    // 100 in sample units, and the last 15 must stay below a twentieth of it.
    if (levels.size() <= kTail) return false;
    const double loudest = *std::max_element(levels.begin(), levels.end());
    return loudest > 100 && std::all_of(levels.end() - kTail, levels.end(),
                                        [loudest](double level) { return level < loudest / 20; });
}

}  // namespace

void SoundServerFixture::FinishRecordings(const std::vector<Recording>& recordings, double timeoutSeconds) {
    // What a recorder has yet to receive is lost when it stops. A server
    // sends a recorder its sound a piece at a time once the piece is full,
    // so the sound up to this call has come with the next whole piece; the
    // sound ended before the call, so that piece ends in silence.
    const double until = Now() + timeoutSeconds;
    std::vector<uintmax_t> needed;
    for (const Recording& r : recordings) {
        const auto piece = firstPiece_.find(r.file);
        // Example: 96000 bytes now and a first piece of 7680 bytes means waiting for 103680. A
        // file that was never awaited adds nothing.
        needed.push_back(FileSize(File(r.file)) + (piece == firstPiece_.end() ? 0 : piece->second));
    }
    for (size_t i = 0; i < recordings.size(); ++i) {
        const std::filesystem::path file = File(recordings[i].file);
        while ((FileSize(file) < needed[i] || !EndsInSilence(file)) && Now() < until) TestWindow::Run(0.05);
        EXPECT_TRUE(recordings[i].recorder->Stop())
            << "the recorder of " << recordings[i].file << " had to be killed";
    }
}

void SoundServerFixture::WarmUp(const std::vector<Monitor>& monitors) {
    std::vector<Recording> recordings;
    for (const Monitor& m : monitors) {
        // warmUps_ keeps each warm-up file name new within the fixture. These recorders run on
        // until StopChildren.
        recordings.push_back(Record(m.device, "warm-up-" + std::to_string(warmUps_++) + ".raw", m.latencyMs));
    }
    ASSERT_TRUE(AwaitRecordings(recordings)) << "a monitor gives no sound";
}

SoundServerFixture::Recording SoundServerFixture::StartLoopback(const std::string& file) {
    EXPECT_TRUE(server_->AddSink("loop")) << server_->Log();
    // The sink serves its recorder first, or the loopback's player would
    // wait out the sink's first long block, and keep the delay that piled
    // up meanwhile in the pipe.
    const Recording recording = Record("loop.monitor", file);
    EXPECT_TRUE(AwaitRecordings({recording})) << "the loopback's sink gives no sound";
    const std::string raw = "--raw --rate=48000 --channels=2 --format=s16le";
    // A single shell child: parec reads the band's monitor and pacat plays it into the loop sink,
    // each with 100 ms latency, in the raw format ReadRaw expects.
    Start({"sh", "-c",
           "parec --device=band.monitor --latency-msec=100 " + raw +
               " | pacat --device=loop --latency-msec=100 " + raw});
    return recording;
}

std::vector<SoundServerFixture::Recording> SoundServerFixture::ListenToOutputAndLoopback(
    const std::string& outputFile, const std::string& loopbackFile) {
    const Recording output = Record("speaker.monitor", outputFile);
    const Recording loopback = StartLoopback(loopbackFile);
    // The loopback was already awaited, so here only the output's first piece is waited for.
    EXPECT_TRUE(AwaitRecordings({output, loopback})) << "the speaker's monitor gives no sound";
    return {output, loopback};
}

size_t SoundServerFixture::OverlapLineCount() const {
    // Reads the stderr file again on each call, and gives 0 before StartServer has captured it.
    return stderr_ ? stderr_->Lines("Overlap restart").size() : 0;
}

std::string SoundServerFixture::OverlapLines(size_t from) const {
    if (!stderr_) return "";
    const std::vector<std::string> lines = stderr_->Lines("Overlap restart");
    std::string text;
    for (size_t i = from; i < lines.size() && i < from + 4; ++i) text += "\n  " + lines[i];
    if (lines.size() > from + 4) text += "\n  ... " + std::to_string(lines.size() - from - 4) + " more";
    return text;
}

void SoundServerFixture::StartStreaming() {
    // The band's monitor is warmed at 200 ms latency before streaming is turned on.
    ASSERT_NO_FATAL_FAILURE(WarmUp({{"band.monitor", 200}}));
    ASSERT_TRUE(window_->streaming.CreateDevices());
    ASSERT_TRUE(window_->streaming.SetEvents());
    window_->streaming.On();
    // Cycles come as fast as the server hands over capture, which a busy
    // machine or a server just started can hold up for a while: what counts
    // here is that they come, not how soon.
    TestWindow::Run(0.5);
    // Waits up to 5 s more, in 100 ms steps, until more than five cycles have been recorded.
    const double until = Now() + 5.0;
    while (window_->cycleSeconds.size() <= 5u && Now() < until) TestWindow::Run(0.1);
    ASSERT_GT(window_->cycleSeconds.size(), 5u) << "streaming is on, but the cycles do not come";
    // Any entry in the window's messages fails the start.
    ASSERT_TRUE(window_->messages.empty());
}

}  // namespace vorlix::test
