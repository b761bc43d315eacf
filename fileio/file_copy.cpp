/*
 * Copies the bytes of open descriptor from into to, both from offset zero, keeping its own offsets
 * so neither descriptor's file position is used. Any failure throws FileError carrying name and
 * the errno text.
 */
#include "fileio/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errors.h"

namespace vorlix::fileio {

void CopyFile(int from, int to, const std::string& name) {
    const auto fail = [&] { throw FileError(name, std::string("cannot write: ") + std::strerror(errno)); };
    struct stat st {};
    // The size is read once and the copy stops there; n == 0 below ends it early if the source
    // turns out shorter.
    if (fstat(from, &st) != 0) fail();
    off_t in = 0;
    off_t out = 0;
    // In the kernel where the filesystem allows, sharing the blocks where
    // it can; by hand where it cannot copy between these two files.
    while (in < st.st_size) {
        const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(st.st_size - in), 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these two files. The fallback resumes
        // at in and out, so what was already copied stays.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail();
        std::vector<char> buffer(1 << 20);
        while (in < st.st_size) {
            const ssize_t got = pread(from, buffer.data(), buffer.size(), in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) fail();
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), out);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    // pwrite sets no errno when it writes nothing, so ENOSPC gives the message a
                    // reason.
                    if (put == 0) errno = ENOSPC;
                    fail();
                }
                done += put;
                out += put;
            }
            in += got;
        }
    }
}

}  // namespace vorlix::fileio
