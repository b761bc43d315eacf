// vorlix-ssb: the receiver on the default sound devices (or those named),
// or on a recording of the band (--input FILE), keeping the band while it
// listens if asked (--record-iq FILE), on either sideband, with dial
// frequencies from --lo or from the radio itself through hamlib. Its
// command line holds a few options of its own beside Qt's.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pulse_devices.h"
#include "audio/sound.h"
#include "receiver/front_end_options.h"
#include "tools/demod_errors.h"
#include "ui/file_options.h"
#include "ui/frm_vorlix.h"
#include "ui/radio_link.h"
#include "ui/radio_options.h"

namespace {

constexpr const char* kHelp = R"(Usage: vorlix-ssb [OPTIONS] [Qt options]
  or:  vorlix-ssb --list-devices | --help | --version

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
frequency under the pointer: radio frequencies such as "7 053.047 kHz"
once the front end's frequency is known (--lo, --rig).

A right or middle click on the display tunes in the signal under the
pointer: the carrier goes about 1 kHz above it (below it with --usb), so
that it is heard as a voice is. The wheel over the display moves the
carrier by 43 steps (1007.8 Hz) a notch.

The window works by keyboard alone: Tab moves from control to control,
Return, Enter or Space press the focused button, and the arrow and page
keys move the focused slider by one step, Home and End to its ends; Ctrl
with an arrow key moves the tuning slider by 43 steps.

While it runs, the receiver looks at its input and says, in a box beside
the window and on stderr, once until Off, when both channels carry the
same signal (a mono input), one or both are silent, the input clips, or a
large DC offset or I/Q error calls for one of the options below. It says
there too when a recording or playback device goes away, where the sound
server moved the stream meanwhile, and when the device is back and the
stream on it again; while the input would record the receiver's own
output, the receiver takes silence in its place.

Options:
  --swap-iq   exchange the left and right input channels as they are read,
              for a front end or cable that delivers Q on the left and I on
              the right. Use it when the display looks mirrored, or when
              stations tuned by their frequency are not heard.
  --usb       hear the upper sideband, the 2414 Hz just above the carrier,
              in place of the lower one. The display, its scale, the
              read-outs and the tuning slider still run from low to high
              frequencies left to right; the slider places the carrier
              from -20016 Hz to +19828 Hz. By amateur convention voice is
              sent on the lower sideband below 10 MHz and on the upper one
              from 10 MHz up, VHF and UHF included. With --swap-iq as well,
              the channels are exchanged first and the band so put right is
              then heard on its upper sideband.
  --lo HZ     the radio frequency that the front end turns into 0 Hz, such
              as 7047000: the read-outs then give radio frequencies, each
              the offset plus HZ, to the hertz.
  --rig MODEL
              the same, read from the radio itself through hamlib, several
              times a second, following it when its dial moves. MODEL is
              hamlib's number for the radio ("rigctl --list" lists them):
              2 talks to a running rigctld, so any radio hamlib drives can
              be used with the user's own rigctld settings. When the radio
              stops answering the window says so once, keeps its last
              frequency and follows again once it answers.
  --rig-port PORT
              where the radio is: a serial device such as /dev/ttyUSB0, or
              host:port of a rigctld (default localhost:4532).
  --source NAME
              the recording device to capture from, as --list-devices names
              it, in place of the sound server's default.
  --sink NAME
              the playback device to play on, in place of the default.
  --list-devices
              list the sound server's recording and playback devices, with
              the names --source and --sink take, and exit.
)";

// The corrections, as vorlix-demod takes them too, then the rest.
constexpr const char* kHelpAfterCorrections = R"(  --input FILE
              listen to a recording of the band instead of the sound card's
              input: any file libsndfile reads with 2 channels at 48000
              frames per second, left = I, right = Q. It plays from the
              beginning again at its end, at the pace of the output, which
              still goes to the default sink (or the one --sink names).
  --record-iq FILE
              keep the band while listening: every block the receiver
              processes is written to FILE as 16-bit stereo at 48000 frames
              per second, under a temporary name until the first Off or the
              window's closing; Off and On again append to it. It holds the
              band as on the air: after --swap-iq has exchanged the
              channels, before the corrections and before --usb mirrors it.
              Run through vorlix-demod at the same tuning and gain, with the
              same --usb, --dc-block and --iq-balance as the window had and
              without --swap-iq, it gives what was heard, sample for sample.
              A full disk or a failed write ends the recording and keeps
              what was written before it. If another program makes or
              replaces FILE meanwhile, its file is left alone and the
              recording goes to a free name beside it (band-2.wav for
              band.wav); the messages say where. A symbolic link named FILE
              is replaced by the recording; the file it points to is left
              alone.
  --help      show this text and exit.
  --version   show the version and exit.

Qt's own options, such as -style or -platform, work as in any Qt program.

Environment:
  PULSE_SOURCE      the recording device to capture from instead of the
                    sound server's default, where --source names none.
  PULSE_SINK        the playback device to play on instead of the default,
                    where --sink names none.
  PULSE_SERVER      the sound server to connect to, if not the user's own.
  VORLIX_LOOP_TIME  when set, the mean time of a streaming cycle over every
                    20 blocks is written to stderr, with every playback
                    restart after a cursor overlap, every cycle that came
                    late and the scheduling the sound thread was given.
  VORLIX_NO_REALTIME
                    when set, the sound thread does not ask for real-time
                    scheduling.

Files:
  The receiver reads and writes no files but those named by --input and
  --record-iq, and keeps no settings. Its desktop entry, org.vorlix.VorlixSSB.desktop, puts it in the desktop's
  application menu.

Exit status:
  0   the window was closed.
  1   a file named by --input or --record-iq cannot be used, or the sound
      devices could not be opened, failed beyond repair or could not be
      listed; the reason is written to stderr.
  2   the command line is wrong.
)";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they need no display and open nothing.
    bool swapIq = false;
    vorlix::FrontEndOptions frontEnd;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            std::fputs(vorlix::FrontEndHelp(14, /*imperative=*/true).c_str(), stdout);
            std::fputs(kHelpAfterCorrections, stdout);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vorlix-ssb " VORLIX_VERSION);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--swap-iq") == 0) {
            swapIq = true;
        } else if (vorlix::IsFrontEndOption(argv[i])) {
            const std::string wrong = vorlix::TakeFrontEndOption(argv[i], frontEnd);
            if (!wrong.empty()) {
                std::fprintf(stderr, "vorlix-ssb: %s (see vorlix-ssb --help)\n", wrong.c_str());
                return 2;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    vorlix::RadioOptions radio;
    if (const int wrong = vorlix::tools::ReportFailures("vorlix-ssb", [&] {
            radio = vorlix::TakeRadioOptions(restCount, rest.data());
            return 0;
        })) {
        return wrong;
    }
    if (radio.listDevices) {
        return vorlix::tools::ReportFailures("vorlix-ssb", [] {
            std::fputs(vorlix::DeviceListText(vorlix::ListPulseDevices(vorlix::kProgramName)).c_str(), stdout);
            return 0;
        });
    }

    // Files that cannot be used are refused before the window opens. The
    // cycle exchanges the channels, of a recording as of the sound card.
    int status = EXIT_SUCCESS;
    const std::unique_ptr<vorlix::FileSession> files =
        vorlix::OpenFileOptions(restCount, rest.data(), /*swapIq=*/false, status);
    if (!files) return status;

    QApplication app(restCount, rest.data());
    // What Qt did not take as its own is not ours either.
    if (restCount > 1) {
        std::fprintf(stderr, "vorlix-ssb: unknown %s '%s' (see vorlix-ssb --help)\n",
                     rest[1][0] == '-' ? "option" : "argument", rest[1]);
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vorlix.VorlixSSB"));
    // Qt took the locale from the environment; hamlib wants numbers in
    // the C locale, set here before the sound layer starts its threads.
    if (radio.rigModel) std::setlocale(LC_NUMERIC, "C");

    vorlix::frmVorlix window({
        .createSoundRoot =
            [&files](vorlix::EventPoster& poster) { return files->CreateSoundRoot(poster); },
        .endProgram =
            [&files] {
                files->Finish();
                std::exit(EXIT_FAILURE);
            },
        .captureTap = files->Tap(),
        .swapIq = swapIq,
        .usb = radio.usb,
        .loHz = radio.loHz,
        .source = radio.source,
        .sink = radio.sink,
        .frontEnd = frontEnd,
    });
    if (!window.Form_Load()) return EXIT_FAILURE;
    // Only a loaded window can be closed by a signal; until then a signal
    // ends the program as it would any other, with no file of ours left.
    files->Attach(window);
    // Follows the radio until the window goes; the model was checked above.
    std::unique_ptr<vorlix::RadioLink> link;
    if (radio.rigModel) {
        link = std::make_unique<vorlix::RadioLink>(window, vorlix::RigSettings{.model = *radio.rigModel, .port = radio.rigPort});
    }
    window.show();
    status = app.exec();
    link.reset();
    files->Finish();
    return status;
}
