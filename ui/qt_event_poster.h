// Brings work from the sound layer's threads to the window's thread.
#pragma once

#include <QObject>

#include "audio/sound.h"

namespace vorlix::ui {

class QtEventPoster : public audio::EventPoster {
public:
    // `context` is the object on whose thread the work runs. Work still
    // queued when it is destroyed is dropped, so the poster must only
    // outlive it while nothing posts any more.
    explicit QtEventPoster(QObject& context) : context_(context) {}

    // Safe from any thread; returns at once.
    void Post(std::function<void()> work) override;

private:
    QObject& context_;
};

}  // namespace vorlix::ui
