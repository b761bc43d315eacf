// vorlix-ssb's command line, read once, before the window system starts:
// its own options, and Qt's, which are left for QApplication to take.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/front_end/front_end_options.h"
#include "receiver/listening/listening_options.h"
#include "ui/file_options.h"
#include "ui/radio_options.h"

namespace vorlix::ui {

struct SsbCommand {
    bool help = false;
    bool version = false;
    bool swapIq = false;
    bool panel = false;
    FrontEndOptions frontEnd{};
    ListeningOptions listening{};
    RadioOptions radio{};
    FileOptions files{};
    std::vector<std::string> qtArguments;  // Qt's own options, as given
};

// The arguments without the program's name; throws UsageError.
// With --help or --version given, only that is set.
SsbCommand ParseSsbArgs(std::span<const std::string_view> args);

std::string SsbHelpText();

}  // namespace vorlix::ui
