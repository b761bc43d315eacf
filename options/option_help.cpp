/*
 * Lays out the options' help as text. Each option has its name or usage from column 2 and its help
 * words filled from `column` up to 79 characters. Options with empty help are skipped, which hides
 * helpOnly companions only if they lack help. For Person::kProgram, the first word of a help
 * marked helpBeginsWithVerb gets an 's', turning "remove" into "removes".
 */
#include "options/option_help.h"

#include <sstream>

namespace vorlix::options {

std::string OptionsHelp(std::span<const Option> options, int column, Person person) {
    constexpr size_t kWidth = 79;
    const std::string indent(static_cast<size_t>(column), ' ');
    std::string help;
    for (const Option& option : options) {
        if (option.help.empty()) continue;
        std::string line = "  " + (option.usage.empty() ? option.name : option.usage);
        // The name needs two spaces before the help column. At column 24, "  --filter=block|clean"
        // is 22 characters, and 22 + 2 = 24 still fits. One character more and the help starts on
        // the next line.
        if (line.size() + 2 > indent.size()) {
            help += line + "\n";
            line = indent;
        } else {
            line.resize(indent.size(), ' ');
        }
        bool verb = option.helpBeginsWithVerb && person == Person::kProgram;
        std::istringstream paragraphs(option.help);
        std::string paragraph;
        bool firstParagraph = true;
        while (std::getline(paragraphs, paragraph)) {
            // Each '\n'-separated paragraph after the first starts on a fresh, indented line.
            if (!firstParagraph) {
                help += line + "\n";
                line = indent;
            }
            firstParagraph = false;
            std::istringstream words(paragraph);
            std::string word;
            bool first = true;
            while (words >> word) {
                // Only the very first word is changed, because verb is cleared after it.
                if (verb) word += 's';
                verb = false;
                // A line wraps before a word that would pass 79 characters. The first word on a
                // line is never wrapped, so a single over-long word stays on its own line.
                if (!first && line.size() + 1 + word.size() > kWidth) {
                    help += line + "\n";
                    line = indent;
                    first = true;
                }
                line += (first ? "" : " ") + word;
                first = false;
            }
        }
        help += line + "\n";
    }
    return help;
}

}  // namespace vorlix::options
