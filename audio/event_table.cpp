/*
 * Maps event identifiers, counted up from 1, to their targets; Signal builds work that looks the
 * target up only when it runs, so a dropped table or event makes it do nothing.
 */
#include "audio/event_table.h"

#include <string>

namespace vorlix::audio {

int32_t EventTable::Create(DirectXEvent8& target) {
    const int32_t id = nextId_++;
    targets_[id] = &target;
    return id;
}

void EventTable::Destroy(int32_t eventId) {
    if (targets_.erase(eventId) == 0) {
        throw SoundError("destroy event: no event " + std::to_string(eventId));
    }
}

std::function<void()> EventTable::Signal(std::weak_ptr<EventTable> table, int32_t eventId) {
    return [table = std::move(table), eventId] {
        const auto events = table.lock();
        if (!events) return;
        const auto it = events->targets_.find(eventId);
        if (it == events->targets_.end()) return;
        it->second->DirectXEvent8_DXCallback(eventId);
    };
}

EventSignal::EventSignal(std::weak_ptr<EventTable> table, int32_t eventId)
    : table_(std::move(table)), eventId_(eventId) {}

void EventSignal::Raise(EventPoster& poster) const {
    // True from exchange means a callback already waits; the posted work clears the flag before
    // calling the target, so a signal during that call queues one more.
    if (waiting_->exchange(true)) return;
    poster.Post([waiting = waiting_, work = EventTable::Signal(table_, eventId_)] {
        waiting->store(false);
        work();
    });
}

}  // namespace vorlix::audio
