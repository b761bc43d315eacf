// vorlix-ssb: the receiver on the default sound devices. Its command line
// holds a few options of its own beside Qt's; it reads and writes no files.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/pulse_sound.h"
#include "ui/frm_vorlix.h"

namespace {

constexpr const char* kHelp = R"(Usage: vorlix-ssb [--swap-iq] [Qt options]
  or:  vorlix-ssb --help | --version

Opens the receiver's window. A quadrature (I/Q) front end delivers the band
as complex baseband on the sound card's stereo input: the real part (I) on
the left channel, the imaginary part (Q) on the right, 16 bits at 48000
frames per second. The window shows the input spectrum from -24 kHz (left)
to +24 kHz (right) as a peak-hold display; click it to clear it. The tuning
slider places a suppressed carrier from -19828 Hz to +20016 Hz in steps of
23.4375 Hz, and the receiver plays the lower sideband, the 2414 Hz below
that carrier, on both output channels, with a gain of 0 to 60 dB from the
second slider. On starts capture and playback, Off stops them. The
sliders' tooltips name the carrier and the true gain, the display's the
frequency under the pointer.

The window works by keyboard alone: Tab moves from control to control,
Return, Enter or Space press the focused button, and the arrow and page
keys move the focused slider by one step, Home and End to its ends.

Options:
  --swap-iq   exchange the left and right input channels as they are read,
              for a front end or cable that delivers Q on the left and I on
              the right. Use it when the display looks mirrored, or when
              stations tuned by their frequency are not heard.
  --help      show this text and exit.
  --version   show the version and exit.

Qt's own options, such as -style or -platform, work as in any Qt program.

Environment:
  PULSE_SOURCE      the recording device to capture from instead of the
                    sound server's default; "pactl list short sources"
                    lists the names.
  PULSE_SINK        the playback device to play on instead of the default;
                    "pactl list short sinks" lists the names.
  PULSE_SERVER      the sound server to connect to, if not the user's own.
  VORLIX_LOOP_TIME  when set, the mean time of a streaming cycle over every
                    20 blocks is written to stderr.

Files:
  The receiver reads and writes no files and keeps no settings. Its
  desktop entry, org.vorlix.VorlixSSB.desktop, puts it in the desktop's
  application menu.

Exit status:
  0   the window was closed.
  1   the sound devices could not be opened or failed beyond repair; the
      reason is written to stderr.
  2   the command line is wrong.
)";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they need no display and open nothing.
    bool swapIq = false;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vorlix-ssb " VORLIX_VERSION);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--swap-iq") == 0) {
            swapIq = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    QApplication app(restCount, rest.data());
    // What Qt did not take as its own is not ours either.
    if (restCount > 1) {
        std::fprintf(stderr, "vorlix-ssb: unknown %s '%s' (see vorlix-ssb --help)\n",
                     rest[1][0] == '-' ? "option" : "argument", rest[1]);
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vorlix.VorlixSSB"));

    vorlix::frmVorlix window({
        .createSoundRoot =
            [](vorlix::EventPoster& poster) {
                return vorlix::CreatePulseSoundRoot(poster, vorlix::kProgramName);
            },
        .endProgram = [] { std::exit(EXIT_FAILURE); },
        .swapIq = swapIq,
    });
    if (!window.Form_Load()) return EXIT_FAILURE;
    window.show();
    return app.exec();
}
