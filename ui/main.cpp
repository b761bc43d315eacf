// vorlix-ssb: the receiver on the default sound devices. It takes no
// command line beyond Qt's own options and reads and writes no files.
#include <QApplication>
#include <cstdlib>

#include "audio/pulse_sound.h"
#include "ui/frm_vorlix.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vorlix.VorlixSSB"));

    vorlix::frmVorlix window({
        .createSoundRoot =
            [](vorlix::EventPoster& poster) {
                return vorlix::CreatePulseSoundRoot(poster, vorlix::kProgramName);
            },
        .endProgram = [] { std::exit(EXIT_FAILURE); },
    });
    if (!window.Form_Load()) return EXIT_FAILURE;
    window.show();
    return app.exec();
}
