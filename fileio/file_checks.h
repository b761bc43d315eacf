// Checks on the files a user names, before anything is read or written.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vorlix::fileio {

// Whether the two paths name one file (by device and inode: through links,
// other spellings and hard links alike). False when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// Throws FileError naming `path` unless `st` is a regular file's: a
// directory gets `directoryReason`, anything else (a FIFO, a device, a
// socket) what it is and then `consequence`.
void RefuseUnlessRegular(const std::string& path, const struct stat& st, const std::string& directoryReason,
                         const std::string& consequence);

}  // namespace vorlix::fileio
