// The window's file options: `--input FILE` plays a recording of the band
// to the receiver in place of the sound card's input, `--record-iq FILE`
// keeps every block the receiver processes while it listens, and
// `--record-audio FILE` what it plays.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture_tap.h"
#include "audio/playback_tap.h"
#include "audio/sound.h"
#include "audio/window_services.h"
#include "options/option_scanner.h"
#include "ui/frm_vorlix.h"

class QSocketNotifier;

namespace vorlix::iqfile {
class AudioRecorder;
class BlockRecorder;
class FileCaptureSource;
class IqRecorder;
}  // namespace vorlix::iqfile

namespace vorlix::ui {

struct FileOptions {
    std::string input;
    std::string recordIq;
    std::string recordAudio;
};

// The options, taken into `files`, which must outlive the table.
std::vector<options::Option> FileOptionTable(FileOptions& files);
// Refuses a recording that would replace the input or the other
// recording; throws UsageError.
void CheckFileOptions(const FileOptions& files);

// What the options open, for as long as the window lives. The recording's
// messages reach the window through the QApplication's event loop.
class FileSession : private audio::EventPoster {
public:
    // Opens the input and starts the recording; throws FileError
    // naming the file that cannot be used. `swapIq` exchanges the input's
    // channels. Needs no QApplication yet, so that a file that cannot be
    // used is refused without a display.
    FileSession(const FileOptions& options, bool swapIq);
    ~FileSession();

    // The window's sound root: on the input file when there is one.
    std::shared_ptr<audio::SoundRoot> CreateSoundRoot(audio::EventPoster& poster);
    // The recordings, or null.
    audio::CaptureTap* Tap();
    audio::PlaybackTap* PlaybackTap();
    // The window that shows the files' notices, once it has loaded. With
    // a recording, SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed
    // terminal) then close it as its close button would, so that the
    // recording is put in place; a second such signal ends the program at
    // once, leaving no temporary file. A signal the program was started to
    // ignore (nohup) stays ignored.
    void Attach(frmVorlix& window);
    // Completes the recordings and says on stderr what became of it.
    void Finish();

private:
    void Post(std::function<void()> work) override;
    // A notice for the user from any thread: in the window while there is
    // one, else on stderr.
    void Tell(const std::string& text);
    // The same on the window's thread.
    void Show(const std::string& text);
    // The recordings there are.
    std::vector<iqfile::BlockRecorder*> Recorders();

    std::atomic<frmVorlix*> window_{nullptr};
    std::unique_ptr<QSocketNotifier> signals_;
    std::shared_ptr<iqfile::FileCaptureSource> source_;
    std::unique_ptr<iqfile::IqRecorder> recorder_;
    std::unique_ptr<iqfile::AudioRecorder> audioRecorder_;
    bool finished_ = false;
};

// Opens what the options name. On failure prints one line on stderr and
// returns null with the exit status in `status`.
std::unique_ptr<FileSession> OpenFileOptions(const FileOptions& files, bool swapIq, int& status);

}  // namespace vorlix::ui
