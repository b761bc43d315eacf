// The main window: the spectrum display with its scale, the tuning slider,
// the gain slider with its read-out, and the On and Off buttons. It owns the
// receiver's state and the streaming, receives the capture notifications,
// and gives the sound layer what it asks of a window.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/sound.h"
#include "audio/streaming.h"
#include "audio/window_services.h"
#include "receiver/front_end/front_end_options.h"
#include "receiver/listening/listening_options.h"
#include "receiver/receiver_state.h"
#include "receiver/sideband_path.h"
#include "ui/dial_readout.h"
#include "ui/qt_event_poster.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vorlix::ui {

class HScrollBar;
class NoticeBox;
class NoticeLog;
class Panel;
class PictureBox;

// What the window takes from outside: the program opens PulseAudio and
// ends the process, tests use a simulated card and watch the ending.
struct WindowPlatform {
    std::function<std::shared_ptr<audio::SoundRoot>(audio::EventPoster&)> createSoundRoot;
    std::function<void()> endProgram;
    // Gets every block the receiver processes; null: nothing does.
    audio::CaptureTap* captureTap = nullptr;
    // Gets every block written into the output ring; null: nothing does.
    audio::PlaybackTap* playbackTap = nullptr;
    // Exchange the captured channels, for a front end with Q on the left.
    bool swapIq = false;
    // Hear the upper sideband: the chain runs on the mirrored band, and
    // the display, the slider and the read-outs keep to the band on the air.
    bool usb = false;
    // The radio frequency the front end turns into 0 Hz, when known: the
    // read-outs then give dial frequencies.
    std::optional<double> loHz{};
    // The recording and playback devices by the sound server's names;
    // empty: the server's own choice.
    std::string source{};
    std::string sink{};
    // Corrections of the input (--dc-block, --iq-balance); the checks of
    // the input run whatever they are.
    FrontEndOptions frontEnd{};
    // The filter, the AGC and the S-meter's S9 (--filter, --agc, --s9).
    ListeningOptions listening{};
};

// The gain slider's tooltip for a position of it (the tuning slider's is
// TuningToolTip).
QString GainToolTip(int position);

// Ctrl with an arrow key on the tuning slider, and a notch of the wheel
// over the display, move the carrier by 43 steps: 1007.8 Hz, about the
// distance from one voice station to the next.
inline constexpr int kLargeTuningStep = 43;
// A right or middle click on the display tunes so that what was clicked
// is heard this far from the carrier: inside the band a voice fills.
inline constexpr double kClickToCarrierHz = 1000;

class frmVorlix : public QWidget, public audio::WindowServices, public audio::DirectXEvent8 {
    Q_OBJECT

public:
    explicit frmVorlix(WindowPlatform platform, QWidget* parent = nullptr);
    ~frmVorlix() override;

    // Runs before the window is first shown: opens the sound devices and
    // registers the capture notifications. False when that failed: the user
    // has been told, the program has been ended, and the window must not be
    // shown.
    bool Form_Load();

    const ReceiverState& state() const { return *state_; }

    // The front end's radio frequency, or none: the read-outs follow it.
    void SetDialFrequency(std::optional<double> loHz);
    std::optional<double> DialFrequency() const { return loHz_; }

    // Hears `sideband` from the next block on. The carrier stays on its
    // frequency where the slider reaches it on the new sideband, so that
    // a station tuned in stays tuned (else it goes to the range's end, and
    // StatusSaid says so); the slider's gain and the chain's carry go on
    // as they are. The key S switches between the two.
    void SetSideband(Sideband sideband);
    Sideband sideband() const { return path().sideband(); }
    // The slider position of the carrier, 0 to kTuningMax.
    int TuningValue() const;
    // The tuning's mapping, the level and the listening options, to read out.
    const SidebandPath& sidebandPath() const { return path(); }
    // The level costs the block path about a tenth of the chain: measured
    // only while something shows it.
    void MeasureLevel(bool measure);

    // Opens the panel beside the window (key P, --panel), or raises it.
    void OpenPanel();

    // DirectXEvent8: one streaming cycle.
    void DirectXEvent8_DXCallback(int32_t eventid) override;

    // WindowServices.
    std::shared_ptr<audio::SoundRoot> CreateSoundRoot() override;
    intptr_t NativeHandle() override;
    audio::DirectXEvent8& CallbackTarget() override { return *this; }
    void ProcessPendingEvents() override;
    void EndProgram() override;
    double ClockSeconds() override;
    int16_t TuningPosition() override;
    void SpectrumReady(std::span<const float, kTransformSize> re1) override;
    void ShowMessage(std::string_view title, std::string_view text) override;
    void ShowMessageWithReason(std::string_view title, std::string_view text, std::string_view reason) override;
    // Shown in the panel's log while the panel is open, else in a box
    // beside the window that leaves the streaming running; and written to
    // stderr.
    void ShowNotice(std::string_view text) override;
    // A notice that tells the state of something named by `key`: it takes
    // the place of the last one under that key in the panel's log and in
    // the box while it is open, and goes to stderr only if `logged`.
    void PutNotice(std::string_view key, std::string_view text, bool logged);

signals:
    // The carrier, the band heard, the dial frequency or the sideband
    // changed: whatever reads them out reads them again.
    void TuningChanged();
    // A one-line remark about the tuning, for the panel, such as "Beyond
    // the tuning range: tuned to its end".
    void StatusSaid(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Unload();
    void HScroll1_Change();
    void Picture1_Click();
    // Tunes so that the signal at column x of the display is heard.
    void Picture1_TuneClick(int x);
    void Picture1_Wheel(int notches);
    void cmdOn_Click();
    void cmdOff_Click();

    void CreateControls();
    // Tunes the carrier to slider position v, or to the range's end that
    // v lies beyond, and then says so.
    void TuneWithin(int v);
    void SliderMoved(HScrollBar* slider, const QString& text);
    QString TuningReadout(int v) const { return TuningToolTip(v, path().sideband(), loHz_); }
    // The sideband, the front-end stage and the tuning's mapping, which the
    // streaming runs every block through.
    const SidebandPath& path() const { return streaming_.sidebandPath(); }
    void ShowSliderToolTip(HScrollBar* slider);
    // The tuning's read-outs after the dial frequency or the sideband
    // changed: the slider's tooltip, and whatever TuningChanged tells.
    void TuningReadOutAgain();
    // Into the run's log, and into the box unless the panel shows the log.
    void Notify(const QString& key, const QString& text);

    WindowPlatform platform_;
    // Declared before the state: the sound objects post through it until
    // they are released.
    QtEventPoster poster_;
    std::optional<double> loHz_;
    std::unique_ptr<ReceiverState> state_;
    audio::Streaming streaming_;
    bool unloaded_ = false;
    // The slider whose read-out shows once its keys pause.
    QTimer* toolTipTimer_ = nullptr;
    HScrollBar* toolTipSlider_ = nullptr;
    NoticeBox* notices_ = nullptr;  // made with the first notice
    NoticeLog* noticeLog_ = nullptr;
    Panel* panel_ = nullptr;  // made when first opened

    HScrollBar* HScroll2 = nullptr;
    PictureBox* Picture1 = nullptr;
    HScrollBar* HScroll1 = nullptr;
    QPushButton* cmdOn = nullptr;
    QPushButton* cmdOff = nullptr;
    std::array<QLabel*, 5> Label2{};
    QLabel* Label1 = nullptr;
};

}  // namespace vorlix::ui
