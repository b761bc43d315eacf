// The three programs read their command lines by one set of rules: the
// same words for a repeated option, a missing value, an unknown option and
// a value given to a switch, and the same two forms of a value. All are
// refused before anything opens, so no display is needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/wav_files.h"
#include "tools/run_program.h"

namespace vorlix {
namespace {

void WithoutDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
}

struct Program {
    std::string name;
    std::string exe;
    std::vector<std::string> operands;  // what it needs beside the options
};

test::ProgramResult RunWith(const Program& p, const std::vector<std::string>& args) {
    std::vector<std::string> argv{p.exe};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), p.operands.begin(), p.operands.end());
    return test::RunProgram(argv, WithoutDisplay);
}

class OptionRules : public testing::Test {
protected:
    test::TempDir dir;
    Program ssb{"vorlix-ssb", VORLIX_SSB_EXE, {}};
    Program demod{"vorlix-demod", VORLIX_DEMOD_EXE, {dir / "in.wav", dir / "out.wav"}};
    Program band{"vorlix-band", VORLIX_BAND_EXE, {dir / "band.wav"}};
};

// Every option that is not meant to repeat is refused the second time,
// alike in all three programs: vorlix-ssb took --swap-iq twice, and
// vorlix-band took the last of each of its front end's faults.
TEST_F(OptionRules, AnOptionGivenTwiceIsRefusedByAllThree) {
    const std::vector<std::pair<Program*, std::vector<std::string>>> cases = {
        {&ssb, {"--swap-iq", "--swap-iq"}},
        {&ssb, {"--usb", "--usb"}},
        {&ssb, {"--dc-block", "--dc-block"}},
        {&ssb, {"--iq-balance", "--iq-balance=1,2"}},
        {&ssb, {"--lo", "1", "--lo=2"}},
        {&ssb, {"--rig", "2", "--rig", "2"}},
        {&ssb, {"--list-devices", "--list-devices"}},
        {&ssb, {"--record-iq", dir / "a.wav", "--record-iq", dir / "b.wav"}},
        {&demod, {"--swap-iq", "--swap-iq"}},
        {&demod, {"--tune", "1", "--tune=2"}},
        {&demod, {"--spectrum", dir / "a.png", "--spectrum", dir / "b.png"}},
        {&demod, {"--dc-block", "--dc-block"}},
        {&band, {"--mono", "--mono"}},
        {&band, {"--imbalance", "1,3", "--imbalance", "-1,-5"}},
        {&band, {"--dc", "100,-50", "--dc=0,0"}},
        {&band, {"--noise", "-50", "--noise", "-60"}},
        {&band, {"--seed", "1", "--seed", "2"}},
        {&band, {"--duration", "1", "--duration", "2"}},
    };
    for (const auto& [program, args] : cases) {
        SCOPED_TRACE(program->name + " " + testing::PrintToString(args));
        const test::ProgramResult r = RunWith(*program, args);
        EXPECT_EQ(r.exitCode, 2);
        const std::string name = args.front().substr(0, args.front().find('='));
        EXPECT_EQ(r.err, program->name + ": " + name + " is given more than once (see " + program->name +
                             " --help)\n");
    }
    EXPECT_TRUE(dir.List().empty()) << testing::PrintToString(dir.List());
}

// The other mistakes the scanner finds, each worded alike everywhere.
TEST_F(OptionRules, MissingValuesUnknownOptionsAndValuedSwitchesAreWordedAlike) {
    for (Program* p : {&ssb, &demod, &band}) {
        SCOPED_TRACE(p->name);
        const std::string see = " (see " + p->name + " --help)\n";
        const std::string valued = p == &band ? "--seed" : "--lo";
        const std::string flag = p == &band ? "--mono" : "--swap-iq";
        struct Case {
            std::vector<std::string> args;
            bool withOperands;
            std::string err;
        };
        for (const Case& c : std::vector<Case>{
                 {{valued}, false, valued + " needs a value"},
                 {{flag + "=yes"}, true, flag + " takes no value"},
                 {{"--swap-qi"}, true, "unknown option '--swap-qi'"},
                 {{"--bogus=1"}, true, "unknown option '--bogus'"},
                 {{"-x"}, true, "unknown option '-x'"},
             }) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            std::vector<std::string> argv{p->exe};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            if (c.withOperands) argv.insert(argv.end(), p->operands.begin(), p->operands.end());
            const test::ProgramResult r = test::RunProgram(argv, WithoutDisplay);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, p->name + ": " + c.err + see);
        }
    }
}

// --help is answered wherever it stands, even after a mistake, and
// "--" ends the options in all three.
TEST_F(OptionRules, HelpIsAnsweredWhateverElseTheLineHolds) {
    for (Program* p : {&ssb, &demod, &band}) {
        SCOPED_TRACE(p->name);
        const std::string valued = p == &band ? "--seed" : "--lo";
        const test::ProgramResult value = RunWith(*p, {"--bogus", valued, "--help"});
        EXPECT_EQ(value.exitCode, 2) << "--help is " << valued << "'s value here";
        const test::ProgramResult answered = RunWith(*p, {"--bogus", valued, "x", valued, "y", "--help"});
        EXPECT_EQ(answered.exitCode, 0) << answered.err;
        EXPECT_EQ(answered.out.rfind("Usage: " + p->name + " ", 0), 0u);
        EXPECT_EQ(answered.err, "");
    }
    // After "--", an option's name is a file's.
    const test::ProgramResult r =
        test::RunProgram({VORLIX_DEMOD_EXE, "--", "--usb", dir / "out.wav"}, WithoutDisplay);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vorlix-demod: --usb: cannot read: No such file or directory\n");
}

// Every option --help (and so the manual page) lists is one the program
// takes: each line of the help that begins with an option's name.
TEST_F(OptionRules, EveryOptionTheHelpListsIsTaken) {
    for (Program* p : {&ssb, &demod, &band}) {
        SCOPED_TRACE(p->name);
        const test::ProgramResult help = RunWith(*p, {"--help"});
        ASSERT_EQ(help.exitCode, 0);
        std::istringstream lines(help.out);
        int listed = 0;
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("  --")) continue;
            const std::string name = line.substr(2, line.find_first_of(" =", 2) - 2);
            ++listed;
            const test::ProgramResult r = test::RunProgram({p->exe, name}, [] {
                WithoutDisplay();
                setenv("PULSE_SERVER", "unix:/nonexistent", 1);
            });
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << name << ": " << r.err;
        }
        EXPECT_GE(listed, 8);
    }
}

}  // namespace
}  // namespace vorlix
