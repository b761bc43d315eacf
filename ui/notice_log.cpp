/*
 * Keeps the run's notices, newest last: Put replaces a keyed entry, stamps the time of day, trims
 * to kKept and emits Changed, and Lines formats them.
 */
#include "ui/notice_log.h"

#include <algorithm>

namespace vorlix::ui {

void NoticeLog::Put(const QString& key, const QString& text) {
    if (!key.isEmpty()) {
        // An empty key matches nothing, so notices without a key never replace one another.
        std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    }
    entries_.push_back({QTime::currentTime(), key, text});
    if (entries_.size() > static_cast<size_t>(kKept)) entries_.pop_front();
    emit Changed();
}

QStringList NoticeLog::Lines() const {
    QStringList lines;
    for (const Entry& e : entries_) lines.append(e.at.toString(QStringLiteral("HH:mm:ss ")) + e.text);
    return lines;
}

}  // namespace vorlix::ui
