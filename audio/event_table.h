// The notification events of one sound root: identifiers and their callback
// targets. Lives on the window's thread; a sound thread only holds a weak
// reference and the identifiers, and hands the window Signal's work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "audio/sound.h"

namespace vorlix::audio {

class EventTable {
public:
    // A fresh non-zero identifier.
    int32_t Create(DirectXEvent8& target);
    // Throws SoundError for an identifier that is not there.
    void Destroy(int32_t eventId);
    size_t Size() const { return targets_.size(); }

    // Work for the window's thread: calls the event's target, unless the
    // table or the event has gone by the time it runs.
    static std::function<void()> Signal(std::weak_ptr<EventTable> table, int32_t eventId);

private:
    friend class EventSignal;
    int32_t nextId_ = 1;
    std::map<int32_t, DirectXEvent8*> targets_;
};

// How a sound thread signals one event. Like the platform's events, a
// signal stays set until the callback starts: signals that come while a
// callback already waits in the window's queue make no second call. So a
// window that was held up for several blocks gets at most one callback per
// event afterwards, not a burst of cycles on capture halves long gone.
class EventSignal {
public:
    EventSignal(std::weak_ptr<EventTable> table, int32_t eventId);
    int32_t EventId() const { return eventId_; }
    // Any thread: posts the event's callback unless one is already waiting.
    void Raise(EventPoster& poster) const;

private:
    std::weak_ptr<EventTable> table_;
    int32_t eventId_;
    std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vorlix::audio
