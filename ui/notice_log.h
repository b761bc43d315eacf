// The notices of this run, with the time each came, for the panel's log:
// newest last, and a notice that tells the state of something (under a
// key) in place of what it told before, so that a state that keeps
// changing stays one line.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <deque>

namespace vorlix::ui {

class NoticeLog : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QTime at;
        QString key;  // empty: none
        QString text;
    };
    // As many as a long evening gives; older ones are on stderr.
    static constexpr int kKept = 200;

    using QObject::QObject;

    // `text` as the newest line; a line last put under `key` goes.
    void Put(const QString& key, const QString& text);

    const std::deque<Entry>& entries() const { return entries_; }
    // One line each, "21:04:17 text", oldest first.
    QStringList Lines() const;

signals:
    void Changed();

private:
    std::deque<Entry> entries_;
};

}  // namespace vorlix::ui
