#include "ui/notice_box.h"

#include <QStringList>
#include <algorithm>

#include "audio/window_services.h"

namespace vorlix::ui {

NoticeBox::NoticeBox(QWidget* window)
    : QMessageBox(QMessageBox::Information, QString::fromUtf8(audio::kProgramName), QString(), QMessageBox::Ok,
                  window) {
    setObjectName(QStringLiteral("NoticeBox"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    // A notice must not take the keys from a slider being moved.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    // Closing forgets what it said; the next notice starts a new list.
    connect(this, &QMessageBox::finished, this, [this] {
        paragraphs_.clear();
        setText(QString());
    });
}

void NoticeBox::Add(const QString& text) { Put(QString(), text); }

void NoticeBox::Put(const QString& key, const QString& text) {
    if (!isVisible()) paragraphs_.clear();
    auto same = paragraphs_.end();
    if (!key.isEmpty()) {
        same =
            std::find_if(paragraphs_.begin(), paragraphs_.end(), [&](const auto& p) { return p.first == key; });
    }
    if (same != paragraphs_.end()) {
        same->second = text;
    } else {
        paragraphs_.emplace_back(key, text);
    }
    Show();
}

void NoticeBox::Show() {
    QStringList texts;
    for (const auto& p : paragraphs_) texts.append(p.second);
    setText(texts.join(QStringLiteral("\n\n")));
    show();
    raise();
}

}  // namespace vorlix::ui
