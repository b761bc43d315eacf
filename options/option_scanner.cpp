/*
 * Scans the arguments in three passes over a list of Given records. The first pass classifies each
 * argument as an operand or an option, with its value or a mistake, without calling any take. The
 * second pass looks for a valid answersAlone option, takes it alone and returns. The third pass
 * throws the first mistake in argument order, else takes each option in order. The words spans
 * point into `args`, so passedOn holds views of the caller's strings.
 */
#include "options/option_scanner.h"

#include <algorithm>
#include <set>

namespace vorlix::options {
namespace {

// One option as given, or what is wrong with it.
struct Given {
    const Option* option = nullptr;
    std::optional<std::string_view> value{};
    std::span<const std::string_view> words{};  // as written: one word, or the name and its value
    std::string wrong{};
};

const Option* Find(std::span<const Option> options, std::string_view name) {
    for (const Option& o : options) {
        // helpOnly entries are skipped, so a name listed twice resolves to its scanned entry.
        if (o.helpOnly) continue;
        if (o.name == name || std::ranges::find(o.aliases, name) != o.aliases.end()) return &o;
    }
    return nullptr;
}

}  // namespace

Scan ScanArguments(std::span<const Option> options, std::span<const std::string_view> args,
                   std::string_view program) {
    const std::string seeHelp = " (see " + std::string(program) + " --help)";
    Scan scan;
    std::vector<Given> given;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // "-" and anything not starting with '-' are operands. "-3000" on its own counts as an
        // unknown option; it is taken as a value only when it follows an option that requires one.
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            scan.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The name runs up to the first '=', so "--iq-balance=0.5,-2" yields the name
        // "--iq-balance" and the value "0.5,-2". "--gain=" yields an empty value.
        const size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        Given g{.option = Find(options, name), .words = args.subspan(i, 1)};
        if (g.option == nullptr) {
            g.wrong = "unknown option '" + std::string(name) + "'" + seeHelp;
        } else if (eq != std::string_view::npos) {
            g.value = arg.substr(eq + 1);
            if (g.option->value == Value::kNone) g.wrong = std::string(name) + " takes no value" + seeHelp;
        } else if (g.option->value == Value::kRequired) {
            if (i + 1 == args.size()) {
                g.wrong = std::string(name) + " needs a value" + seeHelp;
            } else {
                // The next word is taken as the value whatever it looks like, even "--".
                g.value = args[++i];
                g.words = args.subspan(i - 1, 2);
            }
        }
        given.push_back(g);
    }

    // --help wherever it stands, even after a mistake.
    for (const Given& g : given) {
        // The first valid answersAlone option in argument order wins. Mistakes elsewhere, and all
        // other options, are ignored.
        if (g.option != nullptr && g.option->answersAlone && g.wrong.empty()) {
            g.option->take(g.value);
            scan.answered = true;
            return scan;
        }
    }
    std::set<const Option*> seen;
    for (const Given& g : given) {
        // Options before the first mistake have already been taken, so `options` may be partly
        // filled when this throws.
        if (!g.wrong.empty()) throw UsageError(g.wrong);
        // seen is keyed by the Option, so an alias and its name count as the same option.
        if (!seen.insert(g.option).second && !g.option->repeats) {
            throw UsageError(g.option->name + " is given more than once" + seeHelp);
        }
        // Option words are copied as written, a separate value included, and take is not called
        // for them.
        if (g.option->passOn) {
            scan.passedOn.insert(scan.passedOn.end(), g.words.begin(), g.words.end());
        } else {
            g.option->take(g.value);
        }
    }
    return scan;
}

}  // namespace vorlix::options
