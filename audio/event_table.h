// The notification events of one sound root: identifiers and their callback
// targets. Lives on the window's thread; a sound thread only holds a weak
// reference and the identifiers, and hands the window Signal's work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "audio/sound.h"

namespace vorlix {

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
    int32_t nextId_ = 1;
    std::map<int32_t, DirectXEvent8*> targets_;
};

}  // namespace vorlix
