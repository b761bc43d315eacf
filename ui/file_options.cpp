#include "ui/file_options.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "audio/pulse_sound.h"
#include "audio/streaming.h"
#include "iqfile/file_capture_source.h"
#include "iqfile/iq_recorder.h"
#include "tools/demod_errors.h"

namespace vorlix {
namespace {

constexpr const char* kCommand = "vorlix-ssb";

constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};

// The end of a socket pair the signal handler writes to; the window's
// thread reads the other end.
int gSignalWriteFd = -1;

void ForwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(gSignalWriteFd, &byte, 1);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

FileOptions TakeFileOptions(int& argc, char** argv) {
    FileOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string* target = nullptr;
        std::string_view name;
        for (auto [option, field] : {std::pair{std::string_view("--input"), &options.input},
                                     std::pair{std::string_view("--record-iq"), &options.recordIq}}) {
            if (arg == option || (arg.starts_with(option) && arg.size() > option.size() &&
                                  arg[option.size()] == '=')) {
                target = field;
                name = option;
            }
        }
        if (target == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        if (!target->empty()) throw tools::UsageError(std::string(name) + " is given twice");
        if (arg.size() > name.size()) {
            *target = std::string(arg.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            *target = argv[++i];
        }
        if (target->empty()) throw tools::UsageError(std::string(name) + " needs a FILE");
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!options.input.empty() && !options.recordIq.empty() &&
        SameFile(options.input, options.recordIq)) {
        throw tools::UsageError("--record-iq " + options.recordIq +
                                " would replace the recording that --input plays");
    }
    return options;
}

FileSession::FileSession(const FileOptions& options, bool swapIq) {
    if (!options.input.empty()) {
        source_ = std::make_shared<FileCaptureSource>(options.input, swapIq);
    }
    if (!options.recordIq.empty()) {
        recorder_ = std::make_unique<IqRecorder>(
            options.recordIq, static_cast<EventPoster&>(*this), [this](const std::string& text) {
                if (window_ != nullptr) window_->ShowMessage(kProgramName, text);
            });
    }
}

FileSession::~FileSession() { Finish(); }

void FileSession::Attach(frmVorlix& window) {
    window_ = &window;
    int fds[2];
    if (!recorder_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    gSignalWriteFd = fds[1];
    signals_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, &window, [this, &window] {
        signals_->setEnabled(false);
        std::fprintf(stderr, "%s: closing the window to keep the recording\n", kCommand);
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndSignals) sigaction(sig, &action, nullptr);
}

void FileSession::Post(std::function<void()> work) {
    // Nothing is posted before the application exists: the recording
    // only starts with the window's On button.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

std::shared_ptr<SoundRoot> FileSession::CreateSoundRoot(EventPoster& poster) {
    if (source_) return CreatePulseSoundRoot(poster, kProgramName, source_);
    return CreatePulseSoundRoot(poster, kProgramName);
}

CaptureTap* FileSession::Tap() { return recorder_.get(); }

void FileSession::Finish() {
    if (!recorder_ || finished_) return;
    finished_ = true;
    const std::string outcome = recorder_->Finish();
    if (!outcome.empty()) std::fprintf(stderr, "%s: %s\n", kCommand, outcome.c_str());
}

std::unique_ptr<FileSession> OpenFileOptions(int& argc, char** argv, bool swapIq, int& status) {
    status = 0;
    std::unique_ptr<FileSession> session;
    status = tools::ReportFailures(kCommand, [&] {
        session = std::make_unique<FileSession>(TakeFileOptions(argc, argv), swapIq);
        return 0;
    });
    return status == 0 ? std::move(session) : nullptr;
}

}  // namespace vorlix
