#include "ui/notice_box.h"

#include <QStringList>
#include <algorithm>

#include "audio/window_services.h"
#include "ui/beside_window.h"

namespace vorlix::ui {
namespace {

// Enough to find every key among them; the box shows fewer.
constexpr size_t kKept = 64;

}  // namespace

NoticeBox::NoticeBox(QWidget& window)
    : QMessageBox(QMessageBox::Information, QString::fromUtf8(audio::kProgramName), QString(), QMessageBox::Ok,
                  &window),
      beside_(new KeptBeside(*this, window)) {
    setObjectName(QStringLiteral("NoticeBox"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    // A notice must not take the keys from a slider being moved.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    // Closing forgets what it said; the next notice starts a new list.
    connect(this, &QMessageBox::finished, this, [this] {
        paragraphs_.clear();
        earlier_ = 0;
        setText(QString());
    });
}

void NoticeBox::Add(const QString& text) { Put(QString(), text); }

void NoticeBox::Put(const QString& key, const QString& text) {
    if (!isVisible()) {
        paragraphs_.clear();
        earlier_ = 0;
    }
    // The newest last, where it is seen even when older ones are cut.
    if (!key.isEmpty()) std::erase_if(paragraphs_, [&](const auto& p) { return p.first == key; });
    paragraphs_.emplace_back(key, text);
    if (paragraphs_.size() > kKept) {
        paragraphs_.pop_front();
        ++earlier_;
    }
    Show();
}

void NoticeBox::Show() {
    const int all = earlier_ + static_cast<int>(paragraphs_.size());
    // Past kShown, a line with the count takes the place of one notice, so
    // that the box is as high as it was with kShown.
    const int shown = all <= kShown ? all : kShown - 1;
    QStringList texts;
    if (shown < all) {
        const int before = all - shown;
        texts.append(before == 1 ? QStringLiteral("1 earlier notice is in the panel (key P).")
                                 : QStringLiteral("%1 earlier notices are in the panel (key P).").arg(before));
    }
    for (auto p = paragraphs_.end() - shown; p != paragraphs_.end(); ++p) texts.append(p->second);
    setText(texts.join(QStringLiteral("\n\n")));
    // Moved before it is first shown, the box is not centred over the
    // window; placed again once shown, with the frame it really has.
    if (!isVisible()) beside_->Place();
    show();
    raise();
    beside_->Place();
}

}  // namespace vorlix::ui
