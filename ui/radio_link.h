// The radio followed through hamlib for the window: its frequency becomes
// the window's dial frequency, and notices say when the radio stops
// answering (the read-outs keep the last frequency) and when it answers
// again. The radio is read on a thread of its own; what it says reaches
// the window on the window's thread, between two cycles.
#pragma once

#include <memory>

#include "radio/rig_follower.h"

namespace vorlix {

class frmVorlix;

class RadioLink {
public:
    // Starts following; throws RigError. Must go before the window does.
    RadioLink(frmVorlix& window, const RigSettings& settings);
    ~RadioLink();

private:
    std::unique_ptr<RigFollower> follower_;
};

}  // namespace vorlix
