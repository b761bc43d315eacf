/*
 * Builds the panel's widgets once in the constructor and keeps them current from three sources:
 * the window's TuningChanged and StatusSaid signals, the notice log's Changed signal, and a timer
 * that reads the level every kLevelIntervalMs. The timer and the window's level measurement are
 * tied to visibility, started in showEvent and stopped in hideEvent. ShowTuning, ShowLevel and
 * ShowNotices hold no cached values: each reads the window or the log anew, so they can run in any
 * order and at any time.
 */
#include "ui/panel.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "audio/window_services.h"
#include "receiver/listening/signal_level.h"
#include "ui/beside_window.h"
#include "ui/dial_readout.h"
#include "ui/frm_vorlix.h"
#include "ui/notice_log.h"

namespace vorlix::ui {
namespace {

// Makes a read-out label selectable with the mouse, its font the default one scaled by scale and
// made bold if asked: 2.4 makes a 10-point default 24 points for the carrier.
QLabel* Value(QWidget* parent, const char* name, double scale, bool bold) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* Caption(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QString SidebandName(Sideband sideband) {
    return sideband == Sideband::kLower ? QStringLiteral("LSB") : QStringLiteral("USB");
}

Sideband Other(Sideband sideband) { return sideband == Sideband::kLower ? Sideband::kUpper : Sideband::kLower; }

}  // namespace

Panel::Panel(frmVorlix& window, const NoticeLog& notices)
    : QWidget(&window, Qt::Window), window_(window), notices_(notices) {
    setObjectName(QStringLiteral("Panel"));
    setWindowTitle(QString::fromUtf8(audio::kProgramName) + QStringLiteral(" panel"));
    // Opened from the main window's keyboard, it leaves the keys there.
    setAttribute(Qt::WA_ShowWithoutActivating);

    carrier_ = Value(this, "PanelCarrier", 2.4, true);
    band_ = Value(this, "PanelBand", 1.5, false);
    sideband_ = Value(this, "PanelSideband", 2.0, true);
    switchSideband_ = new QPushButton(this);
    switchSideband_->setObjectName(QStringLiteral("PanelSwitchSideband"));
    switchSideband_->setAutoDefault(false);
    level_ = Value(this, "PanelLevel", 1.5, false);
    agc_ = Value(this, "PanelAgc", 1.5, false);
    status_ = Value(this, "PanelStatus", 1.2, false);
    status_->setWordWrap(true);
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("PanelLog"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 6);

    auto* grid = new QGridLayout;
    grid->addWidget(Caption(this, "Carrier"), 0, 0);
    grid->addWidget(carrier_, 0, 1, 1, 2);
    grid->addWidget(Caption(this, "Hears"), 1, 0);
    grid->addWidget(band_, 1, 1, 1, 2);
    grid->addWidget(Caption(this, "Sideband"), 2, 0);
    grid->addWidget(sideband_, 2, 1);
    grid->addWidget(switchSideband_, 2, 2);
    grid->addWidget(Caption(this, "Level"), 3, 0);
    grid->addWidget(level_, 3, 1, 1, 2);
    grid->addWidget(agc_, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(status_);
    layout->addWidget(new QLabel(QStringLiteral("Notices"), this));
    layout->addWidget(log_, 1);

    // The AGC setting is read only here, once, as the panel is made: no AGC hides the line, and
    // otherwise it names slow or fast.
    const ListeningOptions& listening = window_.sidebandPath().listening();
    agc_->setVisible(listening.agc.has_value());
    if (listening.agc) {
        agc_->setText(*listening.agc == AgcSpeed::kSlow ? QStringLiteral("AGC on, slow")
                                                        : QStringLiteral("AGC on, fast"));
    }
    // Hidden until the window says something; a StatusSaid with empty text hides it again.
    status_->hide();

    // The button only asks the window to switch; the labels change only when ShowTuning runs, on
    // TuningChanged.
    connect(switchSideband_, &QPushButton::clicked, this,
            [this] { window_.SetSideband(Other(window_.sideband())); });
    connect(&window_, &frmVorlix::TuningChanged, this, &Panel::ShowTuning);
    connect(&window_, &frmVorlix::StatusSaid, this, [this](const QString& text) {
        status_->setText(text);
        status_->setVisible(!text.isEmpty());
    });
    connect(&notices_, &NoticeLog::Changed, this, &Panel::ShowNotices);
    beside_ = new KeptBeside(*this, window_);
    levelTimer_ = new QTimer(this);
    levelTimer_->setInterval(kLevelIntervalMs);
    connect(levelTimer_, &QTimer::timeout, this, &Panel::ShowLevel);

    ShowTuning();
    ShowLevel();
    ShowNotices();
    // Wide enough for a carrier on the dial of a VHF radio.
    carrier_->setMinimumWidth(carrier_->fontMetrics().horizontalAdvance(QStringLiteral("144 300.000 kHz")));
}

void Panel::Open() {
    // Already open: only raised, so it stays where the user may have moved it.
    if (isVisible()) {
        raise();
        return;
    }
    // Placed before it is shown, so that the window manager need not, and
    // again once shown, with the frame it really has.
    adjustSize();
    beside_->Place();
    show();
    raise();
    beside_->Place();
}

void Panel::showEvent(QShowEvent* event) {
    // Measurement is turned on before the timer starts, and ShowLevel fills the label at once
    // instead of after the first interval.
    window_.MeasureLevel(true);
    levelTimer_->start();
    ShowLevel();
    QWidget::showEvent(event);
}

void Panel::hideEvent(QHideEvent* event) {
    // Stopped in the reverse order of showEvent: the timer goes first, so no tick reads the level
    // after measurement is off.
    levelTimer_->stop();
    window_.MeasureLevel(false);
    QWidget::hideEvent(event);
}

void Panel::ShowTuning() {
    const int v = window_.TuningValue();
    const Sideband sideband = window_.sideband();
    const std::optional<double> lo = window_.DialFrequency();
    carrier_->setText(CarrierText(v, sideband, lo));
    band_->setText(BandHeardText(v, sideband, lo));
    sideband_->setText(SidebandName(sideband));
    switchSideband_->setText(QStringLiteral("Switch to ") + SidebandName(Other(sideband)));
}

void Panel::ShowLevel() {
    const double dbfs = window_.sidebandPath().LevelDbfs();
    // A stopped receiver or a level at or below kSilentDbfs reads "none" rather than a number.
    if (!window_.state().running || dbfs <= kSilentDbfs) {
        level_->setText(QStringLiteral("none"));
        return;
    }
    // One decimal place, so -43.27 reads "-43.3 dBFS"; an S-meter reading follows only when the
    // listening options give the S9 level.
    QString text = QStringLiteral("%1 dBFS").arg(dbfs, 0, 'f', 1);
    if (const std::optional<double> s9 = window_.sidebandPath().listening().s9Dbfs) {
        text += QStringLiteral("   ") + QString::fromStdString(SMeterText(dbfs, *s9));
    }
    level_->setText(text);
}

void Panel::ShowNotices() {
    // The whole log is rewritten on each change, since a keyed notice can drop out of the middle
    // of the list.
    log_->setPlainText(notices_.Lines().join(QLatin1Char('\n')));
    // Then scrolled to the end, where the newest notice is.
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

}  // namespace vorlix::ui
