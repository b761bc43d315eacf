// vorlix-ssb: the receiver on the default sound devices (or those named),
// or on a recording of the band (--input FILE), keeping the band while it
// listens if asked (--record-iq FILE), on either sideband, with dial
// frequencies from --lo or from the radio itself through hamlib. Its
// command line holds a few options of its own beside Qt's.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pulse/pulse_devices.h"
#include "audio/sound.h"
#include "base/errors.h"
#include "radio/rig_follower.h"
#include "ui/file_options.h"
#include "ui/frm_vorlix.h"
#include "ui/radio_link.h"
#include "ui/radio_options.h"
#include "ui/ssb_command.h"

int main(int argc, char** argv) {
    // Read once, before Qt starts: help, version and every mistake need no
    // display and open nothing.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    vorlix::ui::SsbCommand cmd;
    if (const int wrong = vorlix::ReportFailures("vorlix-ssb", [&] {
            cmd = vorlix::ui::ParseSsbArgs(args);
            return 0;
        })) {
        return wrong;
    }
    if (cmd.help) {
        std::fputs(vorlix::ui::SsbHelpText().c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (cmd.version) {
        std::puts("vorlix-ssb " VORLIX_VERSION);
        return EXIT_SUCCESS;
    }
    const vorlix::ui::RadioOptions& radio = cmd.radio;
    if (radio.listDevices) {
        return vorlix::ReportFailures("vorlix-ssb", [] {
            std::fputs(
                vorlix::audio::DeviceListText(vorlix::audio::ListPulseDevices(vorlix::audio::kProgramName))
                    .c_str(),
                stdout);
            return 0;
        });
    }

    // A radio that cannot be followed is refused before anything opens.
    const vorlix::radio::RigSettings rig{.model = radio.rigModel.value_or(0), .port = radio.rigPort};
    const auto radioRefused = [](const vorlix::radio::RigError& e) {
        std::fprintf(stderr, "vorlix-ssb: the radio cannot be followed: %s\n", e.what());
        return EXIT_FAILURE;
    };
    if (radio.rigModel) {
        try {
            vorlix::radio::CheckRigSettings(rig);
        } catch (const vorlix::radio::RigError& e) {
            return radioRefused(e);
        }
    }

    // Files that cannot be used are refused before the window opens. The
    // cycle exchanges the channels, of a recording as of the sound card.
    int status = EXIT_SUCCESS;
    const std::unique_ptr<vorlix::ui::FileSession> files =
        vorlix::ui::OpenFileOptions(cmd.files, /*swapIq=*/false, status);
    if (!files) return status;

    std::vector<char*> qtArgv{argv[0]};
    for (std::string& arg : cmd.qtArguments) qtArgv.push_back(arg.data());
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    // Whatever was left for Qt is its own; should this Qt not take one, it
    // is not ours either.
    if (qtArgc > 1) {
        std::fprintf(stderr, "vorlix-ssb: unknown %s '%s' (see vorlix-ssb --help)\n",
                     qtArgv[1][0] == '-' ? "option" : "argument", qtArgv[1]);
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vorlix.VorlixSSB"));
    // Qt took the whole locale from the environment. Numbers are written
    // as the program reads them back, and as hamlib wants them, whatever
    // the user's language: set here before any thread starts.
    std::setlocale(LC_NUMERIC, "C");

    vorlix::ui::frmVorlix window({
        .createSoundRoot =
            [&files](vorlix::audio::EventPoster& poster) { return files->CreateSoundRoot(poster); },
        .endProgram =
            [&files] {
                files->Finish();
                std::exit(EXIT_FAILURE);
            },
        .captureTap = files->Tap(),
        .playbackTap = files->PlaybackTap(),
        .swapIq = cmd.swapIq,
        .usb = radio.usb,
        .loHz = radio.loHz,
        .source = radio.source,
        .sink = radio.sink,
        .frontEnd = cmd.frontEnd,
        .listening = cmd.listening,
    });
    if (!window.Form_Load()) return EXIT_FAILURE;
    // Only a loaded window can be closed by a signal; until then a signal
    // ends the program as it would any other, with no file of ours left.
    files->Attach(window);
    // Follows the radio until the window goes; the settings were checked
    // above, but hamlib may still refuse the radio.
    std::unique_ptr<vorlix::ui::RadioLink> link;
    if (radio.rigModel) {
        try {
            link = std::make_unique<vorlix::ui::RadioLink>(window, rig);
        } catch (const vorlix::radio::RigError& e) {
            files->Finish();
            return radioRefused(e);
        }
    }
    window.show();
    if (cmd.panel) window.OpenPanel();
    status = app.exec();
    // The recording is put in place before anything that may hang: a radio
    // stuck in hamlib can hold its link's ending up for seconds.
    files->Finish();
    link.reset();
    return status;
}
