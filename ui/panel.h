// The panel: a small window of its own beside the main window, read from a
// chair. It shows where the receiver is tuned (the carrier and the band
// heard, on the dial once the front end's frequency is known), the
// sideband with a button that switches it, the signal level and the AGC,
// the last remark about the tuning, and the notices of this run with their
// times. The main window stays as it is; the panel only reads it and asks
// it to change the sideband.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vorlix::ui {

class KeptBeside;
class NoticeLog;
class frmVorlix;

class Panel : public QWidget {
    Q_OBJECT

public:
    // How often the level is read out while the panel is open: a meter's
    // pace, a few blocks each.
    static constexpr int kLevelIntervalMs = 200;

    Panel(frmVorlix& window, const NoticeLog& notices);

    // Shows the panel beside the window, or raises it where it is.
    void Open();

protected:
    // The level is measured only while the panel is open: it costs the
    // block path about a tenth of the chain.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowTuning();
    void ShowLevel();
    void ShowNotices();

    frmVorlix& window_;
    const NoticeLog& notices_;
    KeptBeside* beside_ = nullptr;
    QTimer* levelTimer_ = nullptr;
    QLabel* carrier_ = nullptr;
    QLabel* band_ = nullptr;
    QLabel* sideband_ = nullptr;
    QPushButton* switchSideband_ = nullptr;
    QLabel* level_ = nullptr;
    QLabel* agc_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace vorlix::ui
