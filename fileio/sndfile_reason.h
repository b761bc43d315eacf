// libsndfile's description of its last error, as the end of one of our
// lines ("Format not recognised", without its full stop).
#pragma once

#include <sndfile.h>

#include <string>

namespace vorlix::fileio {

inline std::string SndfileReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

}  // namespace vorlix::fileio
