#include "layers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vorlix::test {
namespace {
namespace fs = std::filesystem;

// Who may include whom, from the bottom up: base/ and receiver/ below
// everything; the middle layers on them (iqfile/ and headless/ on their
// neighbours too); ui/ and the programs on top. An include that is not
// listed, or into a folder missing here, fails the test.
const LayerTable kLayers = {
    {"base", {}},
    {"receiver", {}},
    {"options", {"base", "receiver"}},
    {"fileio", {"base", "receiver"}},
    {"radio", {"base"}},
    {"audio", {"base", "receiver"}},
    {"headless", {"base", "receiver", "fileio"}},
    {"iqfile", {"base", "receiver", "audio", "fileio"}},
    {"ui", {"base", "receiver", "options", "fileio", "radio", "audio", "headless", "iqfile"}},
    {"tools/demod", {"base", "receiver", "options", "fileio", "headless"}},
    {"tools/band", {"base", "receiver", "options", "fileio"}},
    {"bench", {"base", "receiver", "fileio", "headless"}},
    {"fuzz", {"base", "receiver", "fileio", "headless", "tools/band"}},
};

const std::set<std::string> kPrograms = {"tools/demod", "tools/band", "bench", "fuzz"};

TEST(LayersTest, TheTreeKeepsItsLayers) {
    for (const std::string& fault : LayerFaults(VORLIX_SOURCE_DIR, kLayers, kPrograms)) ADD_FAILURE() << fault;
}

// A few files in a folder of their own, to show the checker finds each kind
// of fault and names where it is.
class Tree {
public:
    Tree() : root_(fs::temp_directory_path() / ("vorlix-layers-" + std::to_string(getpid()))) {
        fs::remove_all(root_);
    }
    ~Tree() { fs::remove_all(root_); }
    Tree& File(const std::string& path, const std::string& include = "") {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << (include.empty() ? "" : "#include \"" + include + "\"\n") << "int x;\n";
        return *this;
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

TEST(LayersTest, FindsEachKindOfFaultAndNamesTheFileAndInclude) {
    const LayerTable table = {
        {"low", {}},
        {"mid", {"low"}},
        {"top", {"mid", "low", "tools/prog"}},
        {"tools/prog", {"low"}},
        {"check", {"tools/prog"}},
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path, what it includes
        std::string fault;                                       // "" when none
    };
    const Case cases[] = {
        {"down the table",
         {{"low/a.h", ""},
          {"mid/b.cpp", "low/a.h"},
          {"top/c.cpp", "mid/b.h"},
          {"mid/b.h", ""},
          {"tools/prog/args.h", ""},
          {"check/t.cpp", "tools/prog/args.h"}},
         ""},
        {"beside the file and outside the tree",
         {{"mid/b.cpp", "b.h"}, {"mid/b.h", ""}, {"mid/sub/d.cpp", "pulse/pulseaudio.h"}},
         ""},
        {"up a layer",
         {{"top/c.h", ""}, {"low/a.cpp", "top/c.h"}},
         "low/a.cpp: #include \"top/c.h\": low/ may not include top/"},
        {"from a sub-folder up",
         {{"top/c.h", ""}, {"mid/sub/e.cpp", "top/c.h"}},
         "mid/sub/e.cpp: #include \"top/c.h\": mid/ may not include top/"},
        {"into a program, even where the table allows it",
         {{"tools/prog/args.h", ""}, {"top/c.cpp", "tools/prog/args.h"}},
         "top/c.cpp: #include \"tools/prog/args.h\": a library reaches into a program's folder"},
        {"into tools/ itself",
         {{"tools/args.h", ""}, {"mid/b.cpp", "tools/args.h"}},
         "mid/b.cpp: #include \"tools/args.h\": a library reaches into a program's folder"},
        {"into a folder in no layer",
         {{"extra/f.h", ""}, {"top/c.cpp", "extra/f.h"}},
         "top/c.cpp: #include \"extra/f.h\": extra/ is in no layer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        for (const auto& [path, include] : c.files) tree.File(path, include);
        const std::vector<std::string> faults = LayerFaults(tree.Root(), table, {"tools/prog", "check"});
        if (c.fault.empty()) {
            EXPECT_TRUE(faults.empty()) << faults.front();
        } else {
            EXPECT_EQ(faults, std::vector<std::string>{c.fault});
        }
    }
}

// A table that lets two folders include each other still fails when they do.
TEST(LayersTest, FindsACycleTheTableWouldAllow) {
    Tree tree;
    tree.File("a/x.h", "b/y.h").File("b/y.h", "c/z.h").File("c/z.h", "a/x.h");
    const LayerTable table = {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}};
    EXPECT_EQ(LayerFaults(tree.Root(), table, {}),
              std::vector<std::string>{"a cycle of folders: a -> b -> c -> a"});
}

}  // namespace
}  // namespace vorlix::test
