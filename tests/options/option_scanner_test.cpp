// The scanner's rules as a table of command lines: what each option was
// given, in order, and the operands; or the one message that refuses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/option_scanner.h"

namespace vorlix::options {
namespace {

// One command line and what the scanner must make of it. An empty error means the scan must
// succeed; otherwise taken holds what was taken before the refusal.
struct Case {
    std::vector<std::string_view> args;
    std::string taken;  // each take as "name" or "name=value", space-separated
    std::vector<std::string_view> operands{};
    std::vector<std::string_view> passedOn{};
    std::string error{};  // when refused
};

// SetUp rebuilds the table for each test, so a test may replace an entry's take, as the
// value-refusal test does with table[1].
class ScannerTest : public testing::Test {
protected:
    // Every take appends here; it is cleared before each case.
    std::string taken;
    std::vector<Option> table;

    void SetUp() override {
        // Builds the take for one name. A present value, even an empty one, is written after '=',
        // so "--gain=" stays apart from "--gain".
        const auto log = [this](std::string name) {
            return [this, name](std::optional<std::string_view> value) {
                if (!taken.empty()) taken += " ";
                taken += name + (value ? "=" + std::string(*value) : "");
            };
        };
        // The second entry must stay --gain, which the value-refusal test replaces. The help-only
        // --gain has no take, and the cases show the scanner still takes --gain by the entry that
        // has one. Entries marked passOn have no take; their words go to passedOn.
        table = {
            {.name = "--usb", .take = log("--usb")},
            {.name = "--gain", .value = Value::kRequired, .take = log("--gain")},
            {.name = "--iq-balance", .value = Value::kOptional, .take = log("--iq-balance")},
            {.name = "--station", .value = Value::kRequired, .take = log("--station"), .repeats = true},
            {.name = "--help", .take = log("--help"), .answersAlone = true, .aliases = {"-h"}},
            {.name = "--version", .take = log("--version"), .answersAlone = true},
            {.name = "-platform", .value = Value::kRequired, .repeats = true, .passOn = true},
            {.name = "-reverse", .repeats = true, .passOn = true},
            {.name = "--gain", .usage = "--gain=V", .help = "help alone", .helpOnly = true},
        };
    }
};

TEST_F(ScannerTest, ReadsEachCommandLineByTheSameRules) {
    const std::string see = " (see prog --help)";
    // A required value is the next word whatever it looks like, as -3000, --usb and --help show,
    // while an optional value comes only after '='. After "--" every word is an operand, and "-"
    // alone is one. Once --help or --version stands anywhere, only the first of them is taken and
    // nothing else is, not even earlier mistakes.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--gain", "5", "in", "out"}, "--gain=5", {"in", "out"}},
        {{"--gain=5"}, "--gain=5"},
        {{"--gain="}, "--gain="},
        {{"--gain", "-3000"}, "--gain=-3000"},
        {{"--gain", "--usb"}, "--gain=--usb"},
        {{"--gain=a=b"}, "--gain=a=b"},
        {{"--iq-balance", "in"}, "--iq-balance", {"in"}},
        {{"--iq-balance=1,2"}, "--iq-balance=1,2"},
        {{"--station", "a", "--station=b", "--station", "c"}, "--station=a --station=b --station=c"},
        {{"in", "--usb", "out"}, "--usb", {"in", "out"}},
        {{"-", "--", "--usb", "-x"}, "", {"-", "--usb", "-x"}},
        {{"-platform", "offscreen", "--usb", "-reverse", "-platform=xcb"},
         "--usb",
         {},
         {"-platform", "offscreen", "-reverse", "-platform=xcb"}},
        // --help and --version wherever they stand, the first of them alone.
        {{"--gain", "--help"}, "--gain=--help"},
        {{"--bogus", "--usb", "--usb", "--version", "--help"}, "--version"},
        {{"in", "-h"}, "--help", {"in"}},
        {{"--bogus"}, "", {}, {}, "unknown option '--bogus'" + see},
        {{"--bogus=1"}, "", {}, {}, "unknown option '--bogus'" + see},
        {{"-x"}, "", {}, {}, "unknown option '-x'" + see},
        {{"--gai", "5"}, "", {}, {}, "unknown option '--gai'" + see},
        {{"--gain"}, "", {}, {}, "--gain needs a value" + see},
        {{"-platform"}, "", {}, {}, "-platform needs a value" + see},
        {{"--usb=yes"}, "", {}, {}, "--usb takes no value" + see},
        {{"--help=me"}, "", {}, {}, "--help takes no value" + see},
        {{"--usb", "--usb"}, "--usb", {}, {}, "--usb is given more than once" + see},
        {{"--gain", "1", "--gain=2"}, "--gain=1", {}, {}, "--gain is given more than once" + see},
        {{"--iq-balance", "--iq-balance=1,2"},
         "--iq-balance",
         {},
         {},
         "--iq-balance is given more than once" + see},
        // Mistakes are told in the order given, after what came before them.
        {{"--gain", "1", "--usb=1", "--bogus"}, "--gain=1", {}, {}, "--usb takes no value" + see},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        taken.clear();
        if (c.error.empty()) {
            const Scan scan = ScanArguments(table, c.args, "prog");
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(scan.operands, c.operands);
            EXPECT_EQ(scan.passedOn, c.passedOn);
            // answered must hold exactly when the one take was an answersAlone option.
            EXPECT_EQ(scan.answered, c.taken == "--help" || c.taken == "--version");
        } else {
            // A refused line must throw UsageError, and what came before the mistake is still
            // taken. With "--gain 1 --usb=1 --bogus", --gain=1 is taken and --usb=1, the first
            // mistake, is reported rather than --bogus.
            try {
                ScanArguments(table, c.args, "prog");
                ADD_FAILURE() << "taken: " << taken;
            } catch (const UsageError& e) {
                EXPECT_EQ(e.what(), c.error);
                EXPECT_EQ(taken, c.taken);
            }
        }
    }
}

// A take that refuses its value stops the scan there, with its own words.
TEST_F(ScannerTest, AValueRefusedIsTheTakesOwnMessage) {
    // A take may refuse its value by throwing UsageError, whose text is passed on unchanged.
    table[1].take = [](std::optional<std::string_view> value) {
        throw UsageError("--gain takes a number, not '" + std::string(*value) + "'");
    };
    try {
        ScanArguments(table, std::vector<std::string_view>{"--usb", "--gain", "x", "--station", "a"}, "prog");
        ADD_FAILURE();
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "--gain takes a number, not 'x'");
    }
    // --usb came before the refused --gain and was taken; "--station a" after it was never
    // reached.
    EXPECT_EQ(taken, "--usb");
}

}  // namespace
}  // namespace vorlix::options
