// Grey-scale PNG pictures without a library: the display is small, so the
// image data goes into stored (uncompressed) deflate blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::fileio {

// The whole file: 8-bit grey, rows top to bottom, `width` bytes each.
std::vector<uint8_t> EncodeGrayPng(int width, int height, const uint8_t* pixels);

}  // namespace vorlix::fileio
