// A copy of a whole file from one descriptor to another, for a recording
// that must move to a new name while it goes on.
#pragma once

#include <string>

namespace vorlix::fileio {

// Copies everything `from` holds to the start of `to`, leaving both
// descriptors' offsets alone. Throws FileError naming `name`.
void CopyFile(int from, int to, const std::string& name);

}  // namespace vorlix::fileio
