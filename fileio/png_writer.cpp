/*
 * Builds a complete grey-scale PNG in memory: the signature, an IHDR chunk, one IDAT chunk holding
 * a zlib stream of stored deflate blocks, and an empty IEND. PutChunk writes each chunk's
 * big-endian length through PutU32 and appends a CRC from Crc32. The Adler-32 of the rows, filter
 * bytes included, closes the zlib stream.
 */
#include "fileio/png_writer.h"

#include <algorithm>
#include <array>

namespace vorlix::fileio {
namespace {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    // The table is built once, on the first call, and reused by every later call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the chunk type and data but not the length written just before, hence this
    // start mark.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<uint8_t> EncodeGrayPng(int width, int height, const uint8_t* pixels) {
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
    PutChunk(out, "IHDR", header);

    // Each row starts with filter type 0 (none).
    std::vector<uint8_t> raw;
    // Each row is width bytes plus its filter byte, so 3 by 2 pixels give 8 bytes.
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        raw.insert(raw.end(), row, row + width);
    }

    std::vector<uint8_t> zlib{0x78, 0x01};
    uint32_t a = 1, b = 0;  // Adler-32
    for (const uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    constexpr size_t kStoredMax = 65535;
    size_t pos = 0;
    // A do-while, so that even an empty image (height 0) gets one final block of length 0. 70000
    // bytes would go out as blocks of 65535 and 4465.
    do {
        const size_t len = std::min(kStoredMax, raw.size() - pos);
        const bool last = pos + len == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(len));
        zlib.push_back(static_cast<uint8_t>(len >> 8));
        // The length goes little-endian, then its one's complement; a length of 8 gives 08 00 F7
        // FF.
        zlib.push_back(static_cast<uint8_t>(~len));
        zlib.push_back(static_cast<uint8_t>(~len >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(pos),
                    raw.begin() + static_cast<long>(pos + len));
        pos += len;
    } while (pos < raw.size());
    PutU32(zlib, (b << 16) | a);
    PutChunk(out, "IDAT", zlib);
    PutChunk(out, "IEND", {});
    return out;
}

}  // namespace vorlix::fileio
