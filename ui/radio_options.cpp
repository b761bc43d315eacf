#include "ui/radio_options.h"

#include <charconv>
#include <string_view>

#include "radio/rig_follower.h"
#include "tools/demod_args.h"
#include "tools/demod_errors.h"

namespace vorlix {
namespace {

using tools::UsageError;

int ParseModel(std::string_view text) {
    int model = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), model);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !RigModelName(model)) {
        throw UsageError("--rig takes a radio model hamlib knows, such as 2 for a rigctld, not '" +
                         std::string(text) + "' (rigctl --list lists them)");
    }
    return model;
}

}  // namespace

RadioOptions TakeRadioOptions(int& argc, char** argv) {
    RadioOptions options;
    bool rigPortGiven = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--usb" || arg == "--list-devices") {
            bool& flag = arg == "--usb" ? options.usb : options.listDevices;
            if (flag) throw UsageError(std::string(arg) + " is given twice");
            flag = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        const size_t eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--lo" && name != "--rig" && name != "--rig-port" && name != "--source" &&
            name != "--sink") {
            argv[kept++] = argv[i];
            continue;
        }
        if (eq == std::string_view::npos) {
            if (i + 1 == argc) throw UsageError(std::string(name) + " needs a value");
            value = argv[++i];
        }
        const auto once = [&](bool given) {
            if (given) throw UsageError(std::string(name) + " is given twice");
        };
        if (name == "--lo") {
            once(options.loHz.has_value());
            options.loHz = tools::ParseLoHz(name, value);
        } else if (name == "--rig") {
            once(options.rigModel.has_value());
            options.rigModel = ParseModel(value);
        } else if (name == "--rig-port") {
            once(rigPortGiven);
            rigPortGiven = true;
            options.rigPort = value;
            if (value.empty()) throw UsageError("--rig-port needs a device or host:port");
        } else {
            std::string& device = name == "--source" ? options.source : options.sink;
            once(!device.empty());
            device = value;
            if (value.empty()) throw UsageError(std::string(name) + " needs a device name (see --list-devices)");
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (options.loHz && options.rigModel) {
        throw UsageError("give either --lo or --rig, not both: with --rig the radio gives the frequency");
    }
    if (rigPortGiven && !options.rigModel) throw UsageError("--rig-port needs --rig, the radio's model");
    return options;
}

}  // namespace vorlix
