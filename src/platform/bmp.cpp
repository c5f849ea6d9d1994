#include "platform/bmp.h"

#include <algorithm>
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

void EncodeBitmapInPieces(const CarrierCanvas& c, const std::function<bool(std::string_view)>& write) {
    const uint64_t stride = (static_cast<uint64_t>(c.W) * 3 + 3) & ~uint64_t{3};
    const uint64_t imageSize = stride * static_cast<uint64_t>(c.H);
    const uint64_t fileSize = 54 + imageSize;
    if (fileSize > UINT32_MAX) throw std::length_error("The image is too large for a bitmap file");

    std::string header(54, '\0');
    header[0] = 'B';
    header[1] = 'M';
    Put32(header, 2, static_cast<uint32_t>(fileSize));
    Put32(header, 10, 54); // pixel data offset
    Put32(header, 14, 40); // BITMAPINFOHEADER
    Put32(header, 18, static_cast<uint32_t>(c.W));
    Put32(header, 22, static_cast<uint32_t>(c.H)); // positive: bottom-up rows
    Put16(header, 26, 1);                          // planes
    Put16(header, 28, 24);                         // bits per pixel
    Put32(header, 30, 0);                          // BI_RGB
    Put32(header, 34, static_cast<uint32_t>(imageSize));
    Put32(header, 38, 3780); // 96 dpi
    Put32(header, 42, 3780);
    if (!write(header)) return;

    const size_t rowsPerPiece = std::max<size_t>(1, (size_t{1} << 20) / std::max<uint64_t>(stride, 1));
    std::string piece;
    for (int32_t y = c.H - 1; y >= 0;) {
        const size_t rows = std::min<size_t>(rowsPerPiece, static_cast<size_t>(y) + 1);
        piece.assign(rows * stride, '\0');
        for (size_t r = 0; r < rows; ++r, --y) {
            char* row = piece.data() + r * stride;
            const uint8_t* px = c.At(0, y);
            for (int32_t x = 0; x < c.W; ++x, px += 3, row += 3) {
                row[0] = static_cast<char>(px[2]); // B G R on disk
                row[1] = static_cast<char>(px[1]);
                row[2] = static_cast<char>(px[0]);
            }
        }
        if (!write(piece)) return;
    }
}

std::string EncodeBitmap(const CarrierCanvas& c) {
    std::string out;
    EncodeBitmapInPieces(c, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

} // namespace quillmark
