#include "ui/radio_link.h"

#include <QMetaObject>
#include <string>

#include "ui/dial_readout.h"
#include "ui/frm_vorlix.h"

namespace vorlix {
namespace {

std::string Dial(double hz) { return DialText(hz).toStdString(); }

// On the window's thread.
void Take(frmVorlix& window, const std::string& radio, const RigReport& report) {
    const std::optional<double> shown = window.DialFrequency();
    if (report.kind == RigReport::Kind::kFrequency) {
        window.SetDialFrequency(report.hz);
        if (report.again) {
            window.ShowNotice("The radio (" + radio + ") answers" + (shown ? " again" : "") +
                              ", at " + Dial(report.hz) + ".");
        }
        return;
    }
    window.ShowNotice(shown ? "The radio (" + radio + ") stopped answering (" + report.reason +
                                  "). The read-outs keep " + Dial(*shown) +
                                  " until it answers again."
                            : "The radio (" + radio + ") does not answer (" + report.reason +
                                  "). The read-outs give offsets from the front end's 0 Hz "
                                  "until it does.");
}

}  // namespace

RadioLink::RadioLink(frmVorlix& window, const RigSettings& settings) {
    // The window is the context: a report still queued when it goes is dropped.
    auto radio = std::make_shared<std::string>();
    follower_ = std::make_unique<RigFollower>(settings, [&window, radio](const RigReport& report) {
        QMetaObject::invokeMethod(
            &window, [&window, radio, report] { Take(window, *radio, report); }, Qt::QueuedConnection);
    });
    *radio = follower_->Description();
}

RadioLink::~RadioLink() = default;

}  // namespace vorlix
