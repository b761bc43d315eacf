// vorlix-ssb: the receiver on the default sound devices, or on a recording
// of the band (--input FILE), keeping the band while it listens if asked
// (--record-iq FILE). Beyond those, Qt's own options.
#include <QApplication>
#include <cstdlib>

#include "ui/file_options.h"
#include "ui/frm_vorlix.h"

int main(int argc, char** argv) {
    int status = EXIT_SUCCESS;
    const std::unique_ptr<vorlix::FileSession> files =
        vorlix::OpenFileOptions(argc, argv, /*swapIq=*/false, status);
    if (!files) return status;

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vorlix.VorlixSSB"));

    vorlix::frmVorlix window({
        .createSoundRoot =
            [&files](vorlix::EventPoster& poster) { return files->CreateSoundRoot(poster); },
        .endProgram =
            [&files] {
                files->Finish();
                std::exit(EXIT_FAILURE);
            },
        .captureTap = files->Tap(),
    });
    files->Attach(window);
    if (!window.Form_Load()) return EXIT_FAILURE;
    window.show();
    status = app.exec();
    files->Finish();
    return status;
}
