/*
 * Implements the checks on user-named files from stat results: identity by device and inode, and a
 * FileError naming the kind of any file that is not regular.
 */
#include "fileio/file_checks.h"

#include "base/errors.h"

namespace vorlix::fileio {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // If either stat fails the answer is false, so an output path that does not exist yet never
    // matches the input.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void RefuseUnlessRegular(const std::string& path, const struct stat& st, const std::string& directoryReason,
                         const std::string& consequence) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw FileError(path, directoryReason);
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "something else";
    // For a FIFO the message reads "is a FIFO, not a regular file; " followed by consequence.
    throw FileError(path, std::string("is ") + kind + ", not a regular file; " + consequence);
}

}  // namespace vorlix::fileio
