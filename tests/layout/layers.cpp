/*
 * Checks a source tree against a layer table. Every .h and .cpp file under each folder the table
 * names is read line by line. A quoted include that resolves from the tree's root and lies in
 * another folder becomes an edge of a folder graph, and is tested against the table. A depth-first
 * search of that graph then adds at most one cycle.
 */
#include "layers.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

namespace vorlix::test {
namespace fs = std::filesystem;
namespace {

// The folder a path inside the tree belongs to: its first component, but
// each program under tools/ is a folder of its own.
std::string FolderOf(const fs::path& relative) {
    // For example tools/demod/main.cpp gives tools/demod, base/x.h gives base, and an empty path
    // gives an empty string.
    auto part = relative.begin();
    if (part == relative.end()) return {};
    std::string folder = part->string();
    // The second component counts only when a third follows it, so tools/args.h, a file directly
    // in tools/, stays in tools.
    if (folder == "tools" && ++part != relative.end() && std::next(part) != relative.end()) {
        folder += "/" + part->string();
    }
    return folder;
}

bool IsSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

// Returns the first cycle met, taking start nodes in map order, as arrows ending where it began,
// or empty when there is none.
std::string Cycle(const std::map<std::string, std::set<std::string>>& edges) {
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    const std::function<bool(const std::string&)> visit = [&](const std::string& node) {
        state[node] = 1;
        path.push_back(node);
        if (const auto out = edges.find(node); out != edges.end()) {
            for (const std::string& next : out->second) {
                // Meeting a node still on the path closes a cycle: with path a, b, c and next a,
                // found becomes a -> b -> c -> a.
                if (state[next] == 1) {
                    auto from = std::find(path.begin(), path.end(), next);
                    for (; from != path.end(); ++from) found += *from + " -> ";
                    found += next;
                    return true;
                }
                if (state[next] == 0 && visit(next)) return true;
            }
        }
        path.pop_back();
        state[node] = 2;
        return false;
    };
    for (const auto& [node, out] : edges) {
        if (state[node] == 0 && visit(node)) return found;
    }
    return {};
}

}  // namespace

std::vector<std::string> LayerFaults(const fs::path& root, const LayerTable& table,
                                     const std::set<std::string>& programs) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> faults;
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& [folder, allowed] : table) {
        if (!fs::exists(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
            const fs::path file = fs::relative(entry.path(), root);
            const std::string from = FolderOf(file);
            if (from != folder) continue;  // tools/ itself: each program is read as its own
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, match, kInclude)) continue;
                const std::string name = match[1];
                // Beside the file, or from the top of the tree; else not ours.
                if (fs::exists(entry.path().parent_path() / name)) continue;
                if (!fs::exists(root / name)) continue;
                const std::string to = FolderOf(name);
                if (to == from) continue;
                // The edge is kept before the table is consulted, so a cycle is still found among
                // includes the table allows.
                edges[from].insert(to);
                const std::string where = file.string() + ": #include \"" + name + "\": ";
                // Checked first, so a library's include into a program's folder fails even where
                // its table row allows it.
                if ((to == "tools" || to.starts_with("tools/")) && !programs.contains(from)) {
                    faults.push_back(where + "a library reaches into a program's folder");
                } else if (!table.contains(to)) {
                    faults.push_back(where + to + "/ is in no layer");
                } else if (!allowed.contains(to)) {
                    faults.push_back(where + from + "/ may not include " + to + "/");
                }
            }
        }
    }
    if (const std::string cycle = Cycle(edges); !cycle.empty())
        faults.push_back("a cycle of folders: " + cycle);
    return faults;
}

}  // namespace vorlix::test
