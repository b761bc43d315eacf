#include "ui/radio_link.h"

#include <QMetaObject>
#include <QTime>
#include <string>
#include <utility>

#include "ui/dial_readout.h"
#include "ui/frm_vorlix.h"

namespace vorlix::ui {
namespace {

// The drops told on stderr as they come; after these, every tenth.
constexpr int kDropsLogged = 3;

std::string Dial(double hz) { return DialText(hz).toStdString(); }

// The radio's mode, acted on when it changes: it sets the sideband where
// it is one; another is named once, and the sideband stays as it is. A
// sideband the user chose since stands too: the radio's mode wins only
// when it changes. A mode named is put right once the radio is back on a
// sideband, so that the notice never tells of a mode the radio has left.
void FollowMode(frmVorlix& window, RadioLink::Account& link, const std::string& mode) {
    if (mode.empty() || mode == link.mode) return;
    link.mode = mode;
    const std::optional<Sideband> sideband = SidebandOfMode(mode);
    if (sideband) window.SetSideband(*sideband);
    const bool named = std::exchange(link.modeNamed, !sideband);
    if (sideband && !named) return;
    const std::string heard = window.sideband() == Sideband::kUpper ? "upper" : "lower";
    const std::string radio = "The radio (" + link.radio + ") is in " + mode;
    window.PutNotice(
        "radio mode",
        sideband ? radio + ": the receiver hears the " + heard + " sideband."
                 : radio + ", which is no sideband: the receiver goes on hearing the " + heard + " sideband.",
        !sideband);
}

// On the window's thread.
void Take(frmVorlix& window, RadioLink::Account& link, const radio::RigReport& report) {
    const std::optional<double> shown = window.DialFrequency();
    const std::string radio = "The radio (" + link.radio + ") ";
    link.heard = true;
    if (report.kind == radio::RigReport::Kind::kFrequency) {
        window.SetDialFrequency(report.hz);
        FollowMode(window, link, report.mode);
        if (!report.again && !link.waiting) return;
        link.waiting = false;
        std::string text = radio + "answers" + (shown ? " again" : "") + ", at " + Dial(report.hz);
        if (link.drops > 1) {
            text += ", after dropping out " + std::to_string(link.drops) + " times since " + link.since;
        }
        window.PutNotice("radio", text + ".", link.drops <= kDropsLogged);
        return;
    }
    if (shown) {
        if (link.drops++ == 0)
            link.since = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    }
    const std::string what = report.kind == radio::RigReport::Kind::kSilent
                                 ? (shown ? "stopped answering (" : "does not answer (") + report.reason + ")"
                                 : "answers " + report.reason;
    const std::string until = report.kind == radio::RigReport::Kind::kWrong ? "it gives its frequency"
                              : shown                                       ? "it answers again"
                                                                            : "it does";
    std::string text = radio + what + ". " +
                       (shown ? "The read-outs keep " + Dial(*shown) + " until " + until + "."
                              : "The read-outs give offsets from the front end's 0 Hz until " + until + ".");
    if (link.drops > 1) {
        text += " It has dropped out " + std::to_string(link.drops) + " times since " + link.since + ".";
    }
    window.PutNotice("radio", text, link.drops <= kDropsLogged || link.drops % 10 == 0);
}

}  // namespace

std::optional<Sideband> SidebandOfMode(const std::string& mode) {
    if (mode == "USB" || mode == "PKTUSB") return Sideband::kUpper;
    if (mode == "LSB" || mode == "PKTLSB") return Sideband::kLower;
    return std::nullopt;
}

RadioLink::RadioLink(frmVorlix& window, const radio::RigSettings& settings) {
    // The window is the context: a report still queued when it goes is
    // dropped. The account lives as long as any report that needs it.
    auto link = std::make_shared<Account>();
    follower_ = std::make_unique<radio::RigFollower>(settings, [&window, link](const radio::RigReport& report) {
        QMetaObject::invokeMethod(
            &window, [&window, link, report] { Take(window, *link, report); }, Qt::QueuedConnection);
    });
    link->radio = follower_->Description();
    firstAnswer_ = std::make_unique<QTimer>();
    firstAnswer_->setSingleShot(true);
    QObject::connect(firstAnswer_.get(), &QTimer::timeout, &window, [&window, link] {
        if (link->heard) return;
        link->waiting = true;
        window.PutNotice("radio",
                         "The radio (" + link->radio +
                             ") does not answer yet. The read-outs give offsets from the front end's 0 Hz "
                             "until it does.",
                         true);
    });
    firstAnswer_->start(2 * settings.timeout + settings.period);
}

RadioLink::~RadioLink() = default;

}  // namespace vorlix::ui
