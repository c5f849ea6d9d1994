#include "platform/bmp.h"

#include <cstdint>
#include <stdexcept>

namespace quillmark {

namespace {

void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, size_t at, uint32_t v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}

} // namespace

std::string EncodeBitmap(const CarrierCanvas& c) {
    const uint64_t stride = (static_cast<uint64_t>(c.W) * 3 + 3) & ~uint64_t{3};
    const uint64_t imageSize = stride * static_cast<uint64_t>(c.H);
    const uint64_t fileSize = 54 + imageSize;
    if (fileSize > UINT32_MAX) throw std::length_error("The image is too large for a bitmap file");

    std::string out(static_cast<size_t>(fileSize), '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<uint32_t>(fileSize));
    Put32(out, 10, 54); // pixel data offset
    Put32(out, 14, 40); // BITMAPINFOHEADER
    Put32(out, 18, static_cast<uint32_t>(c.W));
    Put32(out, 22, static_cast<uint32_t>(c.H)); // positive: bottom-up rows
    Put16(out, 26, 1);                          // planes
    Put16(out, 28, 24);                         // bits per pixel
    Put32(out, 30, 0);                          // BI_RGB
    Put32(out, 34, static_cast<uint32_t>(imageSize));
    Put32(out, 38, 3780); // 96 dpi
    Put32(out, 42, 3780);
    for (int32_t y = 0; y < c.H; ++y) {
        char* row = out.data() + 54 + static_cast<size_t>(c.H - 1 - y) * stride;
        const uint8_t* px = c.At(0, y);
        for (int32_t x = 0; x < c.W; ++x, px += 3, row += 3) {
            row[0] = static_cast<char>(px[2]); // B G R on disk
            row[1] = static_cast<char>(px[1]);
            row[2] = static_cast<char>(px[0]);
        }
    }
    return out;
}

} // namespace quillmark
