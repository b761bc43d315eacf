// Real-time scheduling for the sound layer's own thread, so that a busy
// desktop does not hold back the capture notifications. Asked for directly
// where this process may (RLIMIT_RTPRIO, or root), else through rtkit on
// the system bus, as the sound server's own clients do.
#pragma once

#include <string>

namespace vorlix::audio {

// For the calling thread. Never fails loudly: returns what came of it, for
// a diagnostic line ("real-time priority 10, through rtkit" or why not).
std::string MakeThisThreadRealtime(int priority);

}  // namespace vorlix::audio
