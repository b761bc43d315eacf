// The ring between the chain and the file thread: every chunk passes once
// and in order, and failures come out in the order the work was given.
#include "fileio/block_ring.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::tools {
namespace {

constexpr size_t kSlots = 3;
constexpr size_t kSamples = 8;

// Runs the ring with `chunks` chunks of input, the chain marking each
// chunk's audio with its number; `failRead` and `failWrite` make that
// chunk's read or write throw (-1: none). Records what was written.
struct RingRun {
    std::vector<int> written;  // chunk numbers, in the order written
    std::vector<int> worked;   // chunk numbers, in the order the chain got them
    std::string failure;
    int64_t framesWritten = 0;
};

RingRun RunRing(int chunks, int failRead, int failWrite) {
    fileio::BlockRing ring(kSlots, kSamples);
    RingRun run;
    int read = 0;
    std::thread files([&] {
        ring.Serve(
            [&](fileio::BlockRing::Slot& slot) -> int64_t {
                if (read == failRead) throw std::runtime_error("read " + std::to_string(read));
                if (read == chunks) return 0;
                slot.input.assign(kSamples, static_cast<int16_t>(read));
                ++read;
                return 2;
            },
            [&](const fileio::BlockRing::Slot& slot) {
                if (slot.audio[0] == failWrite) throw std::runtime_error("write " + std::to_string(failWrite));
                run.written.push_back(slot.audio[0]);
            });
    });
    while (fileio::BlockRing::Slot* slot = ring.NextInput()) {
        run.worked.push_back(slot->input[0]);
        slot->audio = slot->input;
        ring.AudioReady();
    }
    ring.FinishAudio();
    files.join();
    if (const std::exception_ptr failure = ring.Failure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            run.failure = e.what();
        }
    }
    run.framesWritten = ring.FramesWritten();
    return run;
}

std::vector<int> Count(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(BlockRing, EveryChunkOnceInOrderWithFewerSlotsThanChunks) {
    for (const int chunks : {0, 1, 3, 20}) {
        const RingRun run = RunRing(chunks, -1, -1);
        EXPECT_EQ(run.worked, Count(chunks)) << chunks;
        EXPECT_EQ(run.written, Count(chunks)) << chunks;
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.framesWritten, 2 * chunks);
    }
}

TEST(BlockRing, AReadFailureComesAfterTheAudioBeforeIt) {
    const RingRun run = RunRing(20, 7, -1);
    EXPECT_EQ(run.worked, Count(7));
    EXPECT_EQ(run.written, Count(7));
    EXPECT_EQ(run.failure, "read 7");
}

TEST(BlockRing, AWriteFailureStopsTheRunAndComesFirst) {
    // The read of chunk 9 would fail too, but only after chunk 4's write.
    const RingRun run = RunRing(20, 9, 4);
    EXPECT_EQ(run.written, Count(4));
    EXPECT_LE(run.worked.size(), 4 + kSlots);
    EXPECT_EQ(run.failure, "write 4");
}

TEST(BlockRing, StopEndsBothSides) {
    fileio::BlockRing ring(kSlots, kSamples);
    std::thread files([&] {
        ring.Serve([](fileio::BlockRing::Slot&) -> int64_t { return 1; },
                   [](const fileio::BlockRing::Slot&) {});
    });
    ASSERT_NE(ring.NextInput(), nullptr);
    ring.Stop();
    files.join();
    EXPECT_EQ(ring.NextInput(), nullptr);
    EXPECT_EQ(ring.Failure(), nullptr);
}

}  // namespace
}  // namespace vorlix::tools
