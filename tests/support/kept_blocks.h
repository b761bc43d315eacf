// A capture tap that keeps every block it is given, to compare what a
// recording would get with what the chain heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/capture_tap.h"

namespace vorlix::test {

struct KeptBlocks : audio::CaptureTap {
    void Captured(const int16_t* samples, size_t count) noexcept override {
        blocks.emplace_back(samples, samples + count);
    }
    void Stopped() noexcept override {}
    std::vector<std::vector<int16_t>> blocks;
};

}  // namespace vorlix::test
