// The two kinds of failure vorlix-demod reports, each as one line for the
// user: a command that cannot be carried out as given (exit status 2) and
// a file that cannot be read or written (exit status 1).
#pragma once

#include <stdexcept>
#include <string>

namespace vorlix::tools {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Names the file the user gave and what went wrong with it.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& file, const std::string& reason)
        : std::runtime_error(file + ": " + reason) {}
};

}  // namespace vorlix::tools
