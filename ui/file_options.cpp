/*
 * Handles the sound-card program's file options: --input plays a recording in place of the
 * capture, and --record-iq and --record-audio keep the band and what is heard. FileOptionTable
 * fills a FileOptions, CheckFileOptions refuses files that would overwrite one another, and
 * OpenFileOptions builds a FileSession that owns the file source and the recorders. When something
 * records, Attach installs an end-signal handler whose first call writes a byte to a socket pair,
 * so the window's thread closes the window and the recordings end normally. Finish, also run by
 * the destructor, finishes each recorder, and any later signal ends the program at once.
 */
#include "ui/file_options.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "audio/pulse/pulse_sound.h"
#include "audio/streaming.h"
#include "iqfile/file_capture_source.h"
#include "iqfile/audio_recorder.h"
#include "iqfile/iq_recorder.h"
#include "base/end_signals.h"
#include "base/errors.h"
#include "fileio/file_checks.h"
#include "fileio/replacement_file.h"

namespace vorlix::ui {
namespace {

// The prefix of every line this file writes to stderr.
constexpr const char* kCommand = "vorlix-ssb";

// The end of a socket pair the signal handler writes to; the window's
// thread reads the other end.
int gSignalWriteFd = -1;
// End signals so far: the first closes the window, a later one ends the
// program at once.
std::atomic<int> gEndSignals{0};
// The handler updates this counter, so it must not depend on a lock that the interrupted code
// could be holding.
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

// The first signal (fetch_add returned 0) only makes the socket's read end readable. Any later one
// removes the temporaries, restores the default action and raises the signal again, so the program
// ends as it would have without a handler.
void OnEndSignal(int sig) {
    if (gEndSignals.fetch_add(1) == 0) {
        const char byte = 1;
        // Only the readability of the other end matters, not the byte's value or the call's
        // result.
        [[maybe_unused]] const ssize_t ignored = write(gSignalWriteFd, &byte, 1);
        return;
    }
    // What was never put in place goes with the program.
    fileio::ReplacementFile::RemoveTemporaries();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

}  // namespace

// Each take stores its value into a field of `files` by reference, so `files` must outlive any use
// of the table.
std::vector<options::Option> FileOptionTable(FileOptions& files) {
    const auto file = [](std::string& field, std::string name) {
        // An empty value is refused naming the option, e.g. "--input needs a FILE".
        return [&field, name](std::optional<std::string_view> value) {
            if (value->empty()) throw UsageError(name + " needs a FILE");
            field = *value;
        };
    };
    return {
        {.name = "--input",
         .value = options::Value::kRequired,
         .take = file(files.input, "--input"),
         .usage = "--input FILE",
         .help = "listen to a recording of the band instead of the sound card's input: any file "
                 "libsndfile reads with 2 channels at 48000 frames per second, left = I, right = "
                 "Q. It plays from the beginning again at its end, at the pace of the output, "
                 "which still goes to the default sink (or the one --sink names)."},
        {.name = "--record-iq",
         .value = options::Value::kRequired,
         .take = file(files.recordIq, "--record-iq"),
         .usage = "--record-iq FILE",
         .help = "keep the band while listening: every block the receiver processes is written "
                 "to FILE as 16-bit stereo at 48000 frames per second, under a temporary name "
                 "until the first Off or the window's closing; Off and On again append to it. It "
                 "holds the band as on the air: after --swap-iq has exchanged the channels, before "
                 "the corrections and before --usb mirrors it. Run through vorlix-demod at the "
                 "same tuning and gain, with the same --usb, --dc-block and --iq-balance as the "
                 "window had and without --swap-iq, it gives what was heard, sample for sample. A "
                 "full disk or a failed write ends the recording and keeps what was written before "
                 "it. If another program makes or replaces FILE meanwhile, its file is left alone "
                 "and the recording goes to a free name beside it (band-2.wav for band.wav); the "
                 "messages say where. A symbolic link named FILE is replaced by the recording; the "
                 "file it points to is left alone."},
        {.name = "--record-audio",
         .value = options::Value::kRequired,
         .take = file(files.recordAudio, "--record-audio"),
         .usage = "--record-audio FILE",
         .help = "keep what is heard while listening: every block played is written to FILE as "
                 "it went to the output, 16-bit stereo at 48000 frames per second; FLAC when "
                 "FILE's name ends in .flac, else WAV. It is kept with the same care as "
                 "--record-iq: under a temporary name until the first Off or the window's closing "
                 "(a FLAC file is complete at the closing), Off and On again append to it, and a "
                 "full disk or a failed write ends the recording, keeps what was written before it "
                 "and leaves listening going on."},
    };
}

void CheckFileOptions(const FileOptions& files) {
    // A file not made yet is the same file by another spelling of its
    // name (./band.wav, dir/../band.wav) too.
    const auto same = [](const std::string& a, const std::string& b) {
        // An option that was not given never clashes.
        if (a.empty() || b.empty()) return false;
        // SameFile is tried first. Failing that, the names are compared after weakly_canonical
        // resolves "." and ".." and the parts that exist, and an error on either side counts as
        // different.
        if (fileio::SameFile(a, b)) return true;
        std::error_code ea;
        std::error_code eb;
        const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
        const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
        return !ea && !eb && pa == pb;
    };
    if (same(files.input, files.recordIq)) {
        throw UsageError("--record-iq " + files.recordIq + " would replace the recording that --input plays");
    }
    if (same(files.input, files.recordAudio)) {
        throw UsageError("--record-audio " + files.recordAudio +
                         " would replace the recording that --input plays");
    }
    // Two recordings into one file would each replace the other's.
    if (same(files.recordIq, files.recordAudio)) {
        throw UsageError("--record-audio " + files.recordAudio + " is the file --record-iq writes");
    }
}

// The file source reports through Tell; the recorders report through Show and post events through
// the session itself.
FileSession::FileSession(const FileOptions& options, bool swapIq) {
    if (!options.input.empty()) {
        source_ = std::make_shared<iqfile::FileCaptureSource>(options.input, swapIq,
                                                              [this](const std::string& text) { Tell(text); });
    }
    if (!options.recordIq.empty() || !options.recordAudio.empty()) {
        // The window answers the end signals, and removes the recordings'
        // temporary files itself when one ends the program at once.
        fileio::ReplacementFile::LeaveSignalsToProgram();
    }
    const auto show = [this](const std::string& text) { Show(text); };
    if (!options.recordIq.empty()) {
        recorder_ = std::make_unique<iqfile::IqRecorder>(options.recordIq,
                                                         static_cast<audio::EventPoster&>(*this), show);
    }
    if (!options.recordAudio.empty()) {
        audioRecorder_ = std::make_unique<iqfile::AudioRecorder>(options.recordAudio,
                                                                 static_cast<audio::EventPoster&>(*this), show);
    }
}

// Built anew on each call, I/Q recorder first. An empty result tells Attach and Finish to skip the
// signal work.
std::vector<iqfile::BlockRecorder*> FileSession::Recorders() {
    std::vector<iqfile::BlockRecorder*> all;
    if (recorder_) all.push_back(recorder_.get());
    if (audioRecorder_) all.push_back(audioRecorder_.get());
    return all;
}

FileSession::~FileSession() { Finish(); }

void FileSession::Attach(frmVorlix& window) {
    window_ = &window;
    int fds[2];
    // Nothing records or no socket pair could be made: signal handling stays as it was, and
    // window_ is still set for notices.
    if (Recorders().empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    // Set before the handler is installed below, so the handler never writes to -1.
    gSignalWriteFd = fds[1];
    signals_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, &window, [this, &window] {
        // The byte is never read, so the notifier is disabled to keep it from firing again.
        signals_->setEnabled(false);
        std::string kept;
        for (iqfile::BlockRecorder* recorder : Recorders()) {
            kept += (kept.empty() ? "" : "; ") + recorder->KeptIfEndedAtOnce();
        }
        std::fprintf(stderr,
                     "%s: closing the window to keep the recording (a second signal ends the "
                     "program at once: %s)\n",
                     kCommand, kept.c_str());
        // A message box waiting for OK would hold the close up.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        // Queued on the event loop rather than called here, so it runs after this slot returns.
        QTimer::singleShot(0, &window, &QWidget::close);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    // SA_RESTART keeps system calls interrupted by the signal from failing with EINTR elsewhere in
    // the program.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndSignals) {
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        // A signal the program started with ignored stays ignored. When SA_SIGINFO is set,
        // sa_handler is not the field in use, so it is not compared.
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

void FileSession::Tell(const std::string& text) {
    // window_ is read atomically. Once a window is attached, the text is handed to the
    // application's thread through Post; before that it goes to stderr.
    if (window_.load() != nullptr) {
        Post([this, text] { Show(text); });
    } else {
        std::fprintf(stderr, "%s: %s\n", kCommand, text.c_str());
    }
}

// Shows the notice on the window directly, so this runs on the window's thread; Tell reaches it
// through Post.
void FileSession::Show(const std::string& text) {
    if (frmVorlix* window = window_.load()) {
        window->ShowNotice(text);
    } else {
        std::fprintf(stderr, "%s: %s\n", kCommand, text.c_str());
    }
}

void FileSession::Post(std::function<void()> work) {
    // Nothing is posted before the application exists: the recording
    // only starts with the window's On button.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued on the application object, so the work runs in its event loop. Without an
        // application the work is dropped.
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

std::shared_ptr<audio::SoundRoot> FileSession::CreateSoundRoot(audio::EventPoster& poster) {
    // With --input, the sound root takes the file source in place of the sound card's capture.
    if (source_) return audio::CreatePulseSoundRoot(poster, audio::kProgramName, source_);
    return audio::CreatePulseSoundRoot(poster, audio::kProgramName);
}

// Null when --record-iq was not given.
audio::CaptureTap* FileSession::Tap() { return recorder_.get(); }

audio::PlaybackTap* FileSession::PlaybackTap() { return audioRecorder_.get(); }

void FileSession::Finish() {
    // Cleared first, so notices from here on go to stderr.
    window_ = nullptr;
    // finished_ makes the work below run once, although the destructor calls Finish again.
    if (Recorders().empty() || finished_) return;
    finished_ = true;
    // The window is gone: the next end signal ends the program at once.
    gEndSignals = 1;
    for (iqfile::BlockRecorder* recorder : Recorders()) {
        const double behind = recorder->SecondsQueued();
        // Only a backlog of a second or more is announced; e.g. 2.5 s queued prints "writing the
        // last 2.5 s".
        if (behind >= 1.0) {
            std::fprintf(stderr,
                         "%s: writing the last %.1f s of the recording (a signal ends the program "
                         "at once: %s)\n",
                         kCommand, behind, recorder->KeptIfEndedAtOnce().c_str());
        }
        // A non-empty outcome is a message for the user, printed with the program's prefix.
        const std::string outcome = recorder->Finish();
        if (!outcome.empty()) std::fprintf(stderr, "%s: %s\n", kCommand, outcome.c_str());
    }
}

// status is whatever ReportFailures returns for the construction. The session is handed back only
// when that is 0, otherwise null.
std::unique_ptr<FileSession> OpenFileOptions(const FileOptions& files, bool swapIq, int& status) {
    status = 0;
    std::unique_ptr<FileSession> session;
    status = ReportFailures(kCommand, [&] {
        session = std::make_unique<FileSession>(files, swapIq);
        return 0;
    });
    return status == 0 ? std::move(session) : nullptr;
}

}  // namespace vorlix::ui
