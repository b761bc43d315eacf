#include "ui/frm_vorlix.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "receiver/dsp.h"
#include "receiver/gain.h"
#include "receiver/spectrum_display.h"
#include "ui/h_scroll_bar.h"
#include "ui/notice_box.h"
#include "ui/notice_log.h"
#include "ui/panel.h"
#include "ui/picture_box.h"

namespace vorlix::ui {
namespace {

constexpr int kClientWidth = 461;
constexpr int kClientHeight = 320;
// How long the keys must rest before a slider's read-out opens.
constexpr int kToolTipPauseMs = 250;

HScrollBar* Slider(QWidget* parent, const char* name, int maximum, QRect geometry) {
    auto* bar = new HScrollBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, maximum);
    bar->setValue(0);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setGeometry(geometry);
    return bar;
}

// A push button that Return and Enter press when it has the focus, as on
// every desktop; Space works as in any button. Being no default button, it
// would otherwise ignore them.
class CommandButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The keypad's Enter comes with the keypad modifier.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* button = new CommandButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

QLabel* Label(QWidget* parent, const QString& name, const char* text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

// The read-out shows the slider's value, not the decibels of the gain.
QString GainReadout(int v) { return QStringLiteral("+ %1 dB   ").arg(v); }

QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What a user can do about sound devices that would not open.
constexpr const char* kNoDevicesAdvice =
    "Check that PipeWire or PulseAudio is running (pactl info). List the devices with "
    "\"vorlix-ssb --list-devices\" (or \"pactl list short sources\" and \"pactl list short "
    "sinks\"), choose them in pavucontrol or your desktop's sound settings, or name them for "
    "one run with --source and --sink (or PULSE_SOURCE and PULSE_SINK).";

}  // namespace

QString GainToolTip(int position) {
    const double gain = GainFromSlider(position);
    return QStringLiteral("Slider %1 dB \u00b7 true gain %2 dB (\u00d7 %3)")
        .arg(position)
        .arg(20 * std::log10(gain), 0, 'f', 1)
        .arg(gain, 0, 'f', 0);
}

frmVorlix::frmVorlix(WindowPlatform platform, QWidget* parent)
    : QWidget(parent), platform_(std::move(platform)), poster_(*this), loHz_(platform_.loHz),
      state_(std::make_unique<ReceiverState>()), streaming_(*state_, *this) {
    streaming_.SetSidebandPath(SidebandPath(platform_.usb ? Sideband::kUpper : Sideband::kLower,
                                            platform_.frontEnd, platform_.listening));
    setWindowTitle(QStringLiteral("Vorlix  SSB"));
    setFixedSize(kClientWidth, kClientHeight);
    CreateControls();
    streaming_.SetCaptureTap(platform_.captureTap);
    streaming_.SetPlaybackTap(platform_.playbackTap);

    // The gain follows the slider only when a change is complete: a thumb
    // being dragged changes nothing until it is let go.
    HScroll1->setTracking(false);
    connect(HScroll1, &QScrollBar::valueChanged, this, &frmVorlix::HScroll1_Change);
    connect(Picture1, &PictureBox::Click, this, &frmVorlix::Picture1_Click);
    connect(Picture1, &PictureBox::TuneClick, this, &frmVorlix::Picture1_TuneClick);
    connect(Picture1, &PictureBox::Wheel, this, &frmVorlix::Picture1_Wheel);
    Picture1->SetFrequencyPlan(path().sideband(), loHz_);
    HScroll2->SetLargeKeyStep(kLargeTuningStep);
    connect(HScroll2, &QScrollBar::valueChanged, this, &frmVorlix::TuningChanged);
    connect(cmdOn, &QPushButton::clicked, this, &frmVorlix::cmdOn_Click);
    connect(cmdOff, &QPushButton::clicked, this, &frmVorlix::cmdOff_Click);
    // A key held down switches once, not back and forth.
    auto* sidebandKey = new QShortcut(QKeySequence(Qt::Key_S), this);
    sidebandKey->setAutoRepeat(false);
    connect(sidebandKey, &QShortcut::activated, this,
            [this] { SetSideband(sideband() == Sideband::kLower ? Sideband::kUpper : Sideband::kLower); });
    // The tuning slider has no handler: each block reads where it stands.

    // The tooltips follow the thumb while it moves, also while the gain's
    // is dragged and its value has not changed yet; they change nothing else.
    toolTipTimer_ = new QTimer(this);
    toolTipTimer_->setSingleShot(true);
    toolTipTimer_->setInterval(kToolTipPauseMs);
    connect(toolTipTimer_, &QTimer::timeout, this, [this] { ShowSliderToolTip(toolTipSlider_); });
    const auto readOut = [this](HScrollBar* slider, std::function<QString(int)> text) {
        slider->setToolTip(text(0));
        connect(slider, &QScrollBar::sliderMoved, this,
                [=, this](int position) { SliderMoved(slider, text(position)); });
        connect(slider, &QScrollBar::valueChanged, this,
                [=, this](int value) { SliderMoved(slider, text(value)); });
    };
    readOut(HScroll2, [this](int v) { return TuningReadout(v); });
    readOut(HScroll1, &GainToolTip);
    streaming_.SetSwapIq(platform_.swapIq);
    streaming_.SetDevices(platform_.source, platform_.sink);
    Picture1->SetToolTipNote([this] { return QString::fromStdString(path().BalanceSummary()); });
    noticeLog_ = new NoticeLog(this);
    // Wherever the focus is in the window: no control takes P.
    connect(new QShortcut(QKeySequence(Qt::Key_P), this), &QShortcut::activated, this, &frmVorlix::OpenPanel);
}

void frmVorlix::SliderMoved(HScrollBar* slider, const QString& text) {
    slider->setToolTip(text);
    if (!slider->underMouse() && !slider->hasFocus()) return;
    // A tooltip already open, as while the thumb is dragged, changes in
    // place. Every key press closes it, so from the keyboard it opens again
    // once the keys pause: opening it for each of a run of presses would
    // hold up the tuning they make.
    if (QToolTip::isVisible() && !QToolTip::text().isEmpty() && toolTipSlider_ == slider) {
        ShowSliderToolTip(slider);
        return;
    }
    toolTipSlider_ = slider;
    toolTipTimer_->start();
}

void frmVorlix::ShowSliderToolTip(HScrollBar* slider) {
    if (slider == nullptr || (!slider->underMouse() && !slider->hasFocus())) return;
    toolTipSlider_ = slider;
    const QRect thumb = slider->ThumbRect();
    QToolTip::showText(slider->mapToGlobal(QPoint(thumb.center().x(), slider->height())), slider->toolTip(),
                       slider);
}

frmVorlix::~frmVorlix() = default;

void frmVorlix::CreateControls() {
    HScroll2 = Slider(this, "HScroll2", kTuningMax, {40, 192, 385, 25});
    Picture1 = new PictureBox(this);
    Picture1->setObjectName("Picture1");
    Picture1->setGeometry(24, 16, 417, 145);
    Picture1->setFocusPolicy(Qt::NoFocus);
    HScroll1 = Slider(this, "HScroll1", kGainSliderMax, {40, 232, 241, 25});
    cmdOn = Button(this, "cmdOn", "On", {40, 272, 71, 24});
    cmdOff = Button(this, "cmdOff", "Off", {128, 272, 71, 24});
    // The frequency scale in kHz, under ticks 0, 2, 4, 6 and 8.
    Label2[4] = Label(this, "Label2_4", "-20", {48, 168, 33, 17});
    Label2[3] = Label(this, "Label2_3", "-10", {136, 168, 33, 17});
    Label2[2] = Label(this, "Label2_2", "20", {400, 168, 33, 17});
    Label2[1] = Label(this, "Label2_1", "10", {312, 168, 33, 17});
    Label2[0] = Label(this, "Label2_0", " 0", {224, 168, 25, 17});
    Label1 = Label(this, "Label1", "0 dB", {304, 240, 97, 17});

    setTabOrder(cmdOff, cmdOn);
    setTabOrder(cmdOn, HScroll1);
    setTabOrder(HScroll1, HScroll2);
    cmdOff->setFocus();
}

bool frmVorlix::Form_Load() { return streaming_.CreateDevices() && streaming_.SetEvents(); }

void frmVorlix::closeEvent(QCloseEvent* event) {
    // Pending events run during the shut-down; a second close request
    // among them finds the work done.
    if (!unloaded_) {
        unloaded_ = true;
        Form_Unload();
    }
    if (panel_ != nullptr) panel_->close();
    event->accept();
}

void frmVorlix::Form_Unload() { streaming_.ShutDown(); }

void frmVorlix::HScroll1_Change() {
    const int v = HScroll1->value();
    state_->gain = GainFromSlider(v);
    Label1->setText(GainReadout(v));
}

void frmVorlix::Picture1_Click() { Picture1->Clear(); }

void frmVorlix::Picture1_TuneClick(int x) {
    const std::optional<double> hz = FrequencyAtColumn(x, path().sideband());
    if (!hz) return;
    TuneWithin(path().PositionHearing(*hz, kClickToCarrierHz));
}

void frmVorlix::TuneWithin(int v) {
    HScroll2->setValue(std::clamp(v, 0, kTuningMax));
    if (v == HScroll2->value()) return;
    emit StatusSaid(QStringLiteral("Beyond the tuning range: tuned to its end (carrier %1)")
                        .arg(FrequencyReadout(path().CarrierHz(HScroll2->value()), loHz_)));
}

void frmVorlix::Picture1_Wheel(int notches) { TuneWithin(HScroll2->value() + notches * kLargeTuningStep); }

void frmVorlix::SetDialFrequency(std::optional<double> loHz) {
    if (loHz == loHz_) return;
    loHz_ = loHz;
    Picture1->SetFrequencyPlan(path().sideband(), loHz_);
    TuningReadOutAgain();
}

void frmVorlix::TuningReadOutAgain() {
    // An open read-out changes in place; one that is not shown waits for
    // the pointer or the keys.
    HScroll2->setToolTip(TuningReadout(HScroll2->value()));
    if (QToolTip::isVisible() && toolTipSlider_ == HScroll2 && !QToolTip::text().isEmpty()) {
        ShowSliderToolTip(HScroll2);
    }
    emit TuningChanged();
}

void frmVorlix::SetSideband(Sideband sideband) {
    if (sideband == path().sideband()) return;
    const double carrierHz = path().CarrierHz(HScroll2->value());
    streaming_.sidebandPath().SetSideband(sideband);
    Picture1->SetFrequencyPlan(sideband, loHz_);
    // The same position may read out another carrier: the read-out is set
    // whether or not the slider moves, once.
    {
        const QSignalBlocker quiet(HScroll2);
        TuneWithin(path().NearestPosition(carrierHz));
    }
    TuningReadOutAgain();
}

int frmVorlix::TuningValue() const { return HScroll2->value(); }

void frmVorlix::MeasureLevel(bool measure) { streaming_.sidebandPath().MeasureLevel(measure); }

void frmVorlix::OpenPanel() {
    if (panel_ == nullptr) panel_ = new Panel(*this, *noticeLog_);
    // Its log has what the box said.
    if (notices_ != nullptr) notices_->hide();
    panel_->Open();
}

void frmVorlix::cmdOn_Click() { streaming_.On(); }

void frmVorlix::cmdOff_Click() { streaming_.Off(); }

void frmVorlix::DirectXEvent8_DXCallback(int32_t eventid) { streaming_.DirectXEvent8_DXCallback(eventid); }

std::shared_ptr<audio::SoundRoot> frmVorlix::CreateSoundRoot() { return platform_.createSoundRoot(poster_); }

intptr_t frmVorlix::NativeHandle() { return static_cast<intptr_t>(winId()); }

void frmVorlix::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void frmVorlix::EndProgram() { platform_.endProgram(); }

double frmVorlix::ClockSeconds() {
    using Seconds = std::chrono::duration<double>;
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int16_t frmVorlix::TuningPosition() { return static_cast<int16_t>(path().ChainPosition(HScroll2->value())); }

void frmVorlix::SpectrumReady(std::span<const float, kTransformSize> re1) {
    DrawSpectrum(re1, *Picture1, path().Mirrored());
    Picture1->ShowDrawing();  // one repaint for the 419 lines of a block
}

void frmVorlix::ShowMessage(std::string_view title, std::string_view text) {
    ShowMessageWithReason(title, text, {});
}

void frmVorlix::ShowMessageWithReason(std::string_view title, std::string_view text, std::string_view reason) {
    // Before the window is shown the box stands on its own.
    QMessageBox box(QMessageBox::NoIcon, Utf8(title), Utf8(text), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    if (!reason.empty()) {
        // Said on stderr too, for a bug report from a terminal.
        const QString detail = Utf8(reason) + QStringLiteral("\n\n") + kNoDevicesAdvice;
        std::fprintf(stderr, "vorlix-ssb: %.*s\n%s\n", static_cast<int>(text.size()), text.data(),
                     detail.toLocal8Bit().constData());
        box.setInformativeText(detail);
    }
    box.exec();
}

void frmVorlix::ShowNotice(std::string_view text) {
    std::fprintf(stderr, "vorlix-ssb: %.*s\n", static_cast<int>(text.size()), text.data());
    Notify(QString(), Utf8(text));
}

void frmVorlix::PutNotice(std::string_view key, std::string_view text, bool logged) {
    if (logged) std::fprintf(stderr, "vorlix-ssb: %.*s\n", static_cast<int>(text.size()), text.data());
    Notify(Utf8(key), Utf8(text));
}

void frmVorlix::Notify(const QString& key, const QString& text) {
    noticeLog_->Put(key, text);
    if (panel_ != nullptr && panel_->isVisible()) return;
    if (notices_ == nullptr) notices_ = new NoticeBox(*this);
    notices_->Put(key, text);
}

}  // namespace vorlix::ui
