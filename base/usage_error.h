// A command line that cannot be carried out as given: the programs say its
// one-line message and end with exit status 2.
#pragma once

#include <stdexcept>

namespace vorlix {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vorlix
