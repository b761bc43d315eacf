// Taps that keep every block they are given: the capture tap's, to
// compare what a recording would get with what the chain heard; the
// playback tap's, the blocks as written into the output ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/capture_tap.h"
#include "audio/playback_tap.h"

namespace vorlix::test {

struct KeptBlocks : audio::CaptureTap {
    void Captured(const int16_t* samples, size_t count) noexcept override {
        blocks.emplace_back(samples, samples + count);
    }
    void Stopped() noexcept override {}
    std::vector<std::vector<int16_t>> blocks;
};

struct KeptPlayed : audio::PlaybackTap {
    void Played(const int16_t* samples, size_t count) noexcept override {
        blocks.emplace_back(samples, samples + count);
    }
    void Stopped() noexcept override {}
    std::vector<std::vector<int16_t>> blocks;
};

}  // namespace vorlix::test
