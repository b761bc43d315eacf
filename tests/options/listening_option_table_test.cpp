// --filter, --agc and --s9 as both programs read them: a table of command
// lines and what each leaves in the options, or the message refusing it.
#include "options/listening_option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix::options {
namespace {

// Each case is a command line and either the options it leaves or the exact UsageError text;
// expected and error default to the options' defaults and empty, which marks an accepted line.
TEST(ListeningOptionTable, TakesEachFormAndRefusesWhatItDoesNot) {
    struct Case {
        std::vector<std::string_view> args;
        ListeningOptions expected{};
        std::string error{};  // when refused
    };
    const Case cases[] = {
        {{}, {}},
        {{"--filter=block"}, {.filter = FilterKind::kBlock}},
        {{"--filter", "clean"}, {.filter = FilterKind::kClean}},
        {{"--agc"}, {.agc = AgcSpeed::kSlow}},
        {{"--agc=slow"}, {.agc = AgcSpeed::kSlow}},
        {{"--agc=fast", "--filter=clean"}, {.filter = FilterKind::kClean, .agc = AgcSpeed::kFast}},
        {{"--s9", "-73.5"}, {.s9Dbfs = -73.5}},
        {{"--s9=-150"}, {.s9Dbfs = -150}},
        {{"--s9=0"}, {.s9Dbfs = 0}},
        {{"--filter=Clean"}, {}, "--filter takes block or clean, not 'Clean' (see prog --help)"},
        {{"--filter="}, {}, "--filter takes block or clean, not '' (see prog --help)"},
        // The value of --agc is only ever after '='.
        {{"--agc", "fast"}, {}, "unknown argument"},
        {{"--agc=medium"}, {}, "--agc takes slow or fast, not 'medium' (see prog --help)"},
        {{"--s9", "-150.1"},
         {},
         "--s9 takes the level of S9 in dBFS, from -150 to 0, not '-150.1' (see prog --help)"},
        {{"--s9", "3"}, {}, "--s9 takes the level of S9 in dBFS, from -150 to 0, not '3' (see prog --help)"},
        {{"--s9", "S9"}, {}, "--s9 takes the level of S9 in dBFS, from -150 to 0, not 'S9' (see prog --help)"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string_view a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        ListeningOptions taken;
        // A fresh table bound to a fresh taken for each case, so nothing one line sets reaches the
        // next.
        const std::vector<Option> table = ListeningOptionTable(taken, "prog");
        try {
            const Scan scan = ScanArguments(table, c.args, "prog");
            // Anything left over as an operand is refused here as unknown argument; a bare --agc
            // followed by fast is expected to end this way.
            if (!scan.operands.empty()) throw UsageError("unknown argument");
            // Reaching here with a case that expects a message fails, since nothing was thrown.
            EXPECT_EQ(c.error, "");
            EXPECT_TRUE(taken == c.expected);
        } catch (const UsageError& e) {
            // The message names the program passed as prog, as in the cases' (see prog --help).
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace vorlix::options
