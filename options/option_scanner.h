// The command-line scanner of all three programs. Each program declares its
// options once, as a table of `Option`s: the scanner reads the arguments
// by it, and --help lists the options from it (option_help.h).
//
// Rules, the same in every program:
//   --name VALUE and --name=VALUE are one and the same; the value after a
//   space is taken whatever it looks like, so --carrier -3000 works. An
//   option whose value is optional takes it only after '='.
//   "--" ends the options: what follows is an operand. "-" is an operand.
//   An option may be given once, unless it is declared to repeat.
//   --help and --version are answered wherever they stand, whatever else
//   the line holds.
// A mistake is a UsageError, worded alike in all three programs:
//   unknown option '--x' (see PROGRAM --help)
//   --x needs a value (see PROGRAM --help)
//   --x takes no value (see PROGRAM --help)
//   --x is given more than once (see PROGRAM --help)
//
// Written here rather than taken from a library: the two in Debian each
// fail one of the programs. One splits single-dash words into letters
// (Qt's "-platform" becomes -p -l -a ...); the other takes the next word as
// an optional value (--iq-balance IN.wav), takes "--flag=yes" for a flag,
// and words its own messages ("--gain: 1 required INT missing").
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/usage_error.h"

namespace vorlix::options {

enum class Value {
    kNone,      // a switch: --usb
    kRequired,  // --gain V or --gain=V
    kOptional,  // --iq-balance or --iq-balance=DB,DEG, never a separate word
};

struct Option {
    std::string name{};  // "--gain"
    Value value = Value::kNone;
    // Takes one occurrence, in the order given: its value, none for a
    // switch or a bare optional one. Throws UsageError.
    std::function<void(std::optional<std::string_view> value)> take{};
    // For --help: the option as shown ("--gain V"; the name when empty),
    // and what it does. An option without help is not listed, being
    // described with another or not the program's own.
    std::string usage{};
    std::string help{};
    // The help begins with a verb in the imperative ("remove"), which a
    // help written of the program ("removes") puts in its own person.
    bool helpBeginsWithVerb = false;
    bool repeats = false;
    // --help, --version: taken alone, before any other option is looked at.
    bool answersAlone = false;
    // Not the program's: left, as written, for another to read (Qt's own).
    bool passOn = false;
    // Help alone, for another form of an option above: never given.
    bool helpOnly = false;
    std::vector<std::string> aliases{};  // "-h"
};

struct Scan {
    std::vector<std::string_view> operands{};
    std::vector<std::string_view> passedOn{};  // the words of passOn options, as given
    bool answered = false;                     // an answersAlone option was taken
};

// Reads `args` (without the program's name) by `options`. `program` names
// the program in the messages.
Scan ScanArguments(std::span<const Option> options, std::span<const std::string_view> args,
                   std::string_view program);

}  // namespace vorlix::options
