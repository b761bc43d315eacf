// The radio followed for the window: its frequency becomes the window's
// dial frequency, its mode the window's sideband where the mode is one of
// them (another mode is named in a notice when the radio changes to it,
// and leaves the sideband as it is), and a notice says when the radio
// stops answering or answers with what is no frequency (the read-outs
// keep the last frequency) and when it answers again. That notice is one
// paragraph, rewritten as the link changes: a link that keeps dropping
// out is told with a count, never a paragraph a time. The radio is read on
// a thread of its own; what it says reaches the window on the window's
// thread, between two cycles.
#pragma once

#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "radio/rig_follower.h"
#include "receiver/sideband.h"

namespace vorlix::ui {

class frmVorlix;

// The sideband a radio's mode (by hamlib's name) listens on: USB and LSB,
// and their data variants; none for any other mode.
std::optional<Sideband> SidebandOfMode(const std::string& mode);

class RadioLink {
public:
    // Starts following; throws RigError. Must go before the window does.
    RadioLink(frmVorlix& window, const radio::RigSettings& settings);
    ~RadioLink();

    // The link's own account, kept on the window's thread.
    struct Account {
        std::string radio;       // the follower's description
        bool heard = false;      // a report came
        bool waiting = false;    // told that it does not answer yet
        int drops = 0;           // times it failed after it had answered
        std::string since;       // the time of the first drop, "21:04:17"
        std::string mode;        // the radio's mode last acted on
        bool modeNamed = false;  // the last notice of the mode named one that is no sideband
    };

private:
    std::unique_ptr<radio::RigFollower> follower_;
    // Says that the radio does not answer yet, when its first answer is
    // late: hamlib opening a serial radio that is not there takes seconds.
    std::unique_ptr<QTimer> firstAnswer_;
};

}  // namespace vorlix::ui
