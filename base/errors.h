// The two kinds of failure the tools report, each as one line for the
// user: a command that cannot be carried out as given (exit status 2) and
// a file that cannot be read or written (exit status 1).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/usage_error.h"

namespace vorlix {

// Names the file the user gave and what went wrong with it.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& file, const std::string& reason) : std::runtime_error(file + ": " + reason) {}
};

// Runs a tool's body and turns its failures into one line on stderr and
// the exit status: 2 for usage errors, 1 for everything else.
template <typename Body>
int ReportFailures(const char* program, Body&& body) {
    try {
        return body();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace vorlix
