/*
 * Builds the command-line table for the radio and the sound devices: each entry's take writes into
 * the caller's RadioOptions, which must outlive the table since every lambda keeps a reference to
 * it. Values are checked as they are taken (a model hamlib knows, a non-empty name), while
 * CheckRadioOptions refuses combinations and so needs all options taken first. Every refusal is a
 * UsageError whose text is shown to the user.
 */
#include "ui/radio_options.h"

#include <functional>
#include <limits>
#include <string_view>

#include "options/front_end_option_table.h"
#include "options/numbers.h"
#include "radio/rig_follower.h"

namespace vorlix::ui {
namespace {

using options::Value;
using Given = std::optional<std::string_view>;

// Accepts only a whole number in int's range that hamlib names a model for, such as "2"; "-1",
// text that is no number, or a number hamlib has no model for all throw.
int ParseModel(std::string_view text) {
    const std::optional<int64_t> model = options::ParseWhole(text);
    // The range check comes before the cast, so a value such as 2^40 is refused rather than
    // wrapped into an int.
    if (!model || *model < 0 || *model > std::numeric_limits<int>::max() ||
        !radio::RigModelName(static_cast<int>(*model))) {
        throw UsageError("--rig takes a radio model hamlib knows, such as 2 for a rigctld, not '" +
                         std::string(text) + "' (rigctl --list lists them)");
    }
    return static_cast<int>(*model);
}

// A name the option needs, refused when empty.
std::function<void(Given)> Name(std::string& field, std::string refusal) {
    // field is captured by reference, so the target string must outlive the returned function;
    // value is dereferenced without a check, so only options taking a required value may use it.
    return [&field, refusal](Given value) {
        // An empty name is refused with the option's own refusal text rather than stored.
        if (value->empty()) throw UsageError(refusal);
        field = *value;
    };
}

}  // namespace

// --usb and --list-devices take no value and ignore the one passed; the other options are
// kRequired, so their take always gets a value to dereference.
std::vector<options::Option> RadioOptionTable(RadioOptions& radio) {
    return {
        {.name = "--usb",
         .take = [&radio](Given) { radio.usb = true; },
         .help = "start on the upper sideband, the 2414 Hz just above the carrier, in place of the "
                 "lower one; the key S switches between the two while the window runs. The display, its scale, "
                 "the read-outs and the tuning slider still run "
                 "from low to high frequencies left to right; the slider places the carrier from "
                 "-20016 Hz to +19828 Hz. By amateur convention voice is sent on the lower "
                 "sideband below 10 MHz and on the upper one from 10 MHz up, VHF and UHF included. "
                 "With --swap-iq as well, the channels are exchanged first and the band so put "
                 "right is then heard on its upper sideband."},
        {.name = "--lo",
         .value = Value::kRequired,
         .take = [&radio](Given value) { radio.loHz = options::ParseLoHz("--lo", *value); },
         .usage = "--lo HZ",
         .help = "the radio frequency that the front end turns into 0 Hz, such as 7047000: the "
                 "read-outs then give radio frequencies, each the offset plus HZ, to the hertz."},
        {.name = "--rig",
         .value = Value::kRequired,
         .take = [&radio](Given value) { radio.rigModel = ParseModel(*value); },
         .usage = "--rig MODEL",
         .help = "the same, read from the radio itself through hamlib, several times a second, "
                 "following it when its dial moves. MODEL is hamlib's number for the radio "
                 "(\"rigctl --list\" lists them): 2 talks to a running rigctld, so any radio "
                 "hamlib drives can be used with the user's own rigctld settings. When the radio "
                 "stops answering the window says so once, keeps its last frequency and follows "
                 "again once it answers. The radio's mode is followed too: USB and PKTUSB switch "
                 "to the upper sideband, LSB and PKTLSB to the lower; another mode, such as CW or "
                 "AM, is named once and leaves the sideband as it is. A radio that does not tell "
                 "its mode is followed on its frequency alone."},
        {.name = "--rig-port",
         .value = Value::kRequired,
         .take = Name(radio.rigPort, "--rig-port needs a device or host:port"),
         .usage = "--rig-port PORT",
         .help = "where the radio is: a serial device such as /dev/ttyUSB0, or host:port of a "
                 "rigctld (default localhost:4532)."},
        {.name = "--source",
         .value = Value::kRequired,
         .take = Name(radio.source, "--source needs a device name (see --list-devices)"),
         .usage = "--source NAME",
         .help = "the recording device to capture from, as --list-devices names it, in place of "
                 "the sound server's default."},
        {.name = "--sink",
         .value = Value::kRequired,
         .take = Name(radio.sink, "--sink needs a device name (see --list-devices)"),
         .usage = "--sink NAME",
         .help = "the playback device to play on, in place of the default."},
        {.name = "--list-devices",
         .take = [&radio](Given) { radio.listDevices = true; },
         .help = "list the sound server's recording and playback devices, with the names "
                 "--source and --sink take, and exit."},
    };
}

// Each check looks at two options together, so it can only be made once all of them are parsed.
void CheckRadioOptions(const RadioOptions& radio) {
    // --lo and --rig both set the dial frequency, so either alone is fine but both together are
    // refused.
    if (radio.loHz && radio.rigModel) {
        throw UsageError("give either --lo or --rig, not both: with --rig the radio gives the frequency");
    }
    // A port with no model has nothing to drive it; --rig alone is allowed, leaving rigPort empty.
    if (!radio.rigPort.empty() && !radio.rigModel) {
        throw UsageError("--rig-port needs --rig, the radio's model");
    }
}

}  // namespace vorlix::ui
