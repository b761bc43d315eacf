/*
 * Builds vorlix-ssb's option table and reads the command line with it before Qt starts. SsbOptions
 * joins the program's own switches with the radio, front-end, listening and file tables, Qt's
 * options, and --help and --version; each entry's setter writes into the SsbCommand it was built
 * for. ParseSsbArgs scans the arguments with that table, refuses leftover operands, then checks
 * the combined radio and file settings and keeps Qt's options for QApplication. SsbHelpText
 * renders the same table between two fixed blocks of text, so the listed options always match what
 * the parser accepts.
 */
#include "ui/ssb_command.h"

#include "options/front_end_option_table.h"
#include "options/listening_option_table.h"
#include "options/option_help.h"
#include "options/option_scanner.h"

namespace vorlix::ui {
namespace {

using options::Option;
using options::Value;
using Given = std::optional<std::string_view>;

// The help text's first half, printed before the option list that OptionsHelp generates from the
// table.
constexpr const char* kHelpBeforeOptions = R"(Usage: vorlix-ssb [OPTIONS] [Qt options]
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
pointer: the carrier goes about 1 kHz above it (below it on the upper
sideband), so that it is heard as a voice is; beyond the tuning range it
goes to the range's end. The key S switches between the lower and the
upper sideband while the receiver runs, keeping the carrier where it is.

Up is more on every control: the wheel turned up, PageUp, Up and Right
raise the frequency or the gain, the wheel turned down, PageDown, Down and
Left lower it. The wheel over the display moves the carrier by 43 steps
(1007.8 Hz) a notch, over a slider by one step.

The window works by keyboard alone: Tab moves from control to control,
Return, Enter or Space press the focused button, and the arrow and page
keys move the focused slider by one step, Home and End to its ends; Ctrl
with an arrow key moves the tuning slider by 43 steps.

The key P opens the panel, a small window beside the main one (or raises
it): the carrier and the band heard, in figures large enough to read from a
chair, the sideband with a button that switches it, the signal level (and
the AGC's setting), and the notices of the run with their times. While the
panel is open, notices go to its log instead of a box.

While it runs, the receiver looks at its input and says, in a box beside
the window (or the panel's log) and on stderr, once until Off, when both
channels carry the same signal (a mono input), one or both are silent, the
input clips, or a large DC offset or I/Q error calls for one of the options
below. It says there too when a recording or playback device goes away,
where the sound server moved the stream meanwhile, and when the device is
back and the stream on it again; while the input would record the
receiver's own output, the receiver takes silence in its place. The box
shows the last few notices, with a count of the earlier ones.

Options:
)";

// The help text's second half, printed after the generated option list.
constexpr const char* kHelpAfterOptions = R"(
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
  The receiver reads and writes no files but those named by --input,
  --record-iq and --record-audio, and keeps no settings. Its desktop
  entry, org.vorlix.VorlixSSB.desktop, puts it in the desktop's
  application menu.

Exit status:
  0   the window was closed.
  1   a file named by --input, --record-iq or --record-audio cannot be
      used, the sound devices could not be opened, failed beyond repair
      or could not be listed, or the radio named by --rig cannot be
      followed; the reason is written to stderr.
  2   the command line is wrong.
)";

// The options QApplication takes (and, as it does, with two dashes too):
// given to it as they stand, so that anything else can be refused before
// a display is needed. Those of X11 (-display, -geometry, -name, -sync ...)
// only Qt on X11 takes; on another platform Qt leaves them, and they are
// refused once it has started.
std::vector<Option> QtOptions() {
    // A name and its value kind, kept in a constexpr array so the list stays a plain table that is
    // turned into Option entries in a loop.
    struct QtOption {
        const char* name;
        Value value;
    };
    constexpr QtOption kQt[] = {
        {"-platform", Value::kRequired},
        {"-platformpluginpath", Value::kRequired},
        {"-platformtheme", Value::kRequired},
        {"-plugin", Value::kRequired},
        {"-qwindowgeometry", Value::kRequired},
        {"-geometry", Value::kRequired},
        {"-qwindowicon", Value::kRequired},
        {"-icon", Value::kRequired},
        {"-qwindowtitle", Value::kRequired},
        {"-title", Value::kRequired},
        {"-display", Value::kRequired},
        {"-session", Value::kRequired},
        {"-name", Value::kRequired},
        {"-style", Value::kRequired},
        {"-stylesheet", Value::kRequired},
        {"-qmljsdebugger", Value::kOptional},
        {"-reverse", Value::kNone},
        {"-widgetcount", Value::kNone},
        {"-nograb", Value::kNone},
        {"-dograb", Value::kNone},
        {"-sync", Value::kNone},
        {"-testability", Value::kNone},
    };
    // Every Qt option becomes an entry of its own here, so the scanner knows the option and
    // whether a value follows it.
    std::vector<Option> table;
    for (const QtOption& qt : kQt) {
        // Each entry is marked repeatable and passOn, and gets a two-dash alias: "-style" also
        // answers to "--style".
        table.push_back({.name = qt.name,
                         .value = qt.value,
                         .repeats = true,
                         .passOn = true,
                         .aliases = {"-" + std::string(qt.name)}});
    }
    // Qt's entries sit in the shared table like any other, so an unknown argument can be refused
    // there rather than left to Qt.
    return table;
}

// Every setter captures cmd by reference, so cmd must outlive the table and is the object that
// holds the results after the scan.
std::vector<Option> SsbOptions(SsbCommand& cmd) {
    std::vector<Option> table = {
        {.name = "--swap-iq",
         .take = [&cmd](Given) { cmd.swapIq = true; },
         .help = "exchange the left and right input channels as they are read, for a front end "
                 "or cable that delivers Q on the left and I on the right. Use it when the "
                 "display looks mirrored, or when stations tuned by their frequency are not heard."},
        {.name = "--panel",
         .take = [&cmd](Given) { cmd.panel = true; },
         .help = "open the panel beside the window from the start, as the key P does: the carrier "
                 "and the band heard in large figures, the sideband with a button that switches it, "
                 "the signal level and the AGC, and the notices of the run with their times."},
    };
    // Each part is taken by value from the initializer list. The order here, after --swap-iq and
    // --panel, is the order the options are listed in the help.
    for (std::vector<Option> part :
         {RadioOptionTable(cmd.radio), options::FrontEndOptionTable(cmd.frontEnd, "vorlix-ssb"),
          options::ListeningOptionTable(cmd.listening, "vorlix-ssb"), FileOptionTable(cmd.files),
          QtOptions()}) {
        // Appends the part's entries to the end of the table, keeping the order of the parts.
        table.insert(table.end(), part.begin(), part.end());
    }
    // --help and --version come last and are marked answersAlone. In ParseSsbArgs, a scan answered
    // by one of them returns before any other check.
    table.push_back({.name = "--help",
                     .take = [&cmd](Given) { cmd.help = true; },
                     .help = "show this text and exit.",
                     .answersAlone = true,
                     .aliases = {"-h"}});
    table.push_back({.name = "--version",
                     .take = [&cmd](Given) { cmd.version = true; },
                     .help = "show the version and exit.",
                     .answersAlone = true});
    // The table is returned by value; its setters still point into cmd and its sub-objects.
    return table;
}

}  // namespace

// Runs in a fixed order: scan, operand check, radio and file checks, and only then keeps Qt's
// arguments.
SsbCommand ParseSsbArgs(std::span<const std::string_view> args) {
    SsbCommand cmd;
    // The table is built after cmd and destroyed before cmd goes out of scope, so the setters'
    // references stay valid throughout the scan.
    const std::vector<Option> table = SsbOptions(cmd);
    const options::Scan scan = options::ScanArguments(table, args, "vorlix-ssb");
    // An answered scan skips the operand and combination checks, so --help still works beside
    // options that would be refused together. qtArguments is left empty then.
    if (scan.answered) return cmd;
    // The command takes no operands, so any word the table does not know lands here; only the
    // first is named in the error.
    if (!scan.operands.empty()) {
        throw UsageError("unknown argument '" + std::string(scan.operands.front()) +
                         "' (see vorlix-ssb --help)");
    }
    // Runs once every option has been taken, because it judges combinations. A radio conflict is
    // reported before a file conflict.
    CheckRadioOptions(cmd.radio);
    CheckFileOptions(cmd.files);
    // Copies the views into owned strings, so qtArguments no longer depends on the storage behind
    // args.
    cmd.qtArguments.assign(scan.passedOn.begin(), scan.passedOn.end());
    return cmd;
}

std::string SsbHelpText() {
    // Gives the table's setters something to bind to. The object is only needed for that and is
    // dropped once the help text is rendered.
    SsbCommand unused;
    return kHelpBeforeOptions + options::OptionsHelp(SsbOptions(unused), 14, options::Person::kImperative) +
           kHelpAfterOptions;
}

}  // namespace vorlix::ui
