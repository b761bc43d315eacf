// The include graph between the source folders, read from the files
// themselves, and what breaks the order the folders are meant to keep.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorlix::test {

// For each folder, the folders its files may include besides its own.
using LayerTable = std::map<std::string, std::set<std::string>>;

// One line each: the file, the include and why it is not allowed; a cycle
// names the folders around it. Empty when the tree keeps the table.
// `programs` are the folders that are no library (tools/*, checks such as
// the fuzz targets): only they may include a program's folder, and then
// only where the table says.
std::vector<std::string> LayerFaults(const std::filesystem::path& root, const LayerTable& table,
                                     const std::set<std::string>& programs);

}  // namespace vorlix::test
