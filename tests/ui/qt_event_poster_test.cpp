/*
 * Checks that work posted through QtEventPoster from another thread waits in the Qt event queue
 * until events are processed, then runs once on the processing thread, and that work still queued
 * is dropped once its context object is destroyed.
 */
#include "ui/qt_event_poster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <thread>

namespace vorlix {
namespace {

TEST(QtEventPoster, WorkFromAnotherThreadRunsQueuedOnTheContextsThread) {
    QObject context;
    ui::QtEventPoster poster(context);
    std::thread::id ranOn;
    int runs = 0;
    std::thread sound([&] {
        poster.Post([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
    });
    sound.join();
    EXPECT_EQ(runs, 0);  // queued, not run by the posting thread
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtEventPoster, WorkStillQueuedWhenTheContextGoesIsDropped) {
    auto context = std::make_unique<QObject>();
    ui::QtEventPoster poster(*context);
    int runs = 0;
    poster.Post([&] { ++runs; });
    // The context is destroyed while the work is still queued, before any events are processed.
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace vorlix
