// The options' part of a program's --help, made from its option table.
#pragma once

#include <span>
#include <string>

#include "options/option_scanner.h"

namespace vorlix::options {

enum class Person {
    kImperative,  // the help tells the user: "remove the DC offset"
    kProgram,     // the help tells of the program: "removes the DC offset"
};

// Each listed option from column 2, its help from `column`, in lines of at
// most 79 characters; an option too wide for its column has a line of its
// own. A '\n' in a help text begins a new line.
std::string OptionsHelp(std::span<const Option> options, int column, Person person);

}  // namespace vorlix::options
