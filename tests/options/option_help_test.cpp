// The options' help: what is listed, where it is wrapped, and the verb's
// person.
#include <gtest/gtest.h>

#include <sstream>

#include "options/option_help.h"

namespace vorlix::options {
namespace {

TEST(OptionHelp, ListsEachDescribedOptionInItsColumns) {
    const std::string longText =
        "remove the offset of each input channel before the chain, which goes on for long "
        "enough to need a second line and then a third line of words to show the wrapping.";
    // --frequency and -platform carry no help and are left out; --gain is help only yet is listed
    // by its usage.
    const std::vector<Option> table = {
        {.name = "--dc-block", .help = longText, .helpBeginsWithVerb = true},
        {.name = "--frequency"},  // described with another: not listed
        {.name = "--station", .usage = "--station HZ:SOURCE", .help = "a station.\nA second line."},
        {.name = "--gain", .usage = "--gain=V", .help = "the gain.", .helpOnly = true},
        {.name = "-platform", .passOn = true},
    };
    // Column 14 is where help text starts. "  --dc-block  " and "  --gain=V    " are each 14
    // characters, so the help shares their line, while "--station HZ:SOURCE" is too long and its
    // help starts on the next line. The help's own line end starts another line indented to the
    // column.
    EXPECT_EQ(OptionsHelp(table, 14, Person::kImperative),
              "  --dc-block  remove the offset of each input channel before the chain, which\n"
              "              goes on for long enough to need a second line and then a third\n"
              "              line of words to show the wrapping.\n"
              "  --station HZ:SOURCE\n"
              "              a station.\n"
              "              A second line.\n"
              "  --gain=V    the gain.\n");
    // In the program's person the first word of help that begins with a verb takes an s: remove
    // becomes removes.
    const std::string program = OptionsHelp(table, 14, Person::kProgram);
    EXPECT_EQ(program.rfind("  --dc-block  removes the offset", 0), 0u) << program;
    EXPECT_NE(program.find("  --gain=V    the gain.\n"), std::string::npos) << "only a verb takes the s";
    // A column of 30 leaves less room for text, yet no wrapped line may pass 79 characters.
    std::istringstream lines(OptionsHelp(table, 30, Person::kProgram));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
}  // namespace vorlix::options
