// The decoded carrier: W x H pixels of exact 8-bit R, G, B, pixel (0, 0) top left, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmark {

struct CarrierCanvas {
    int32_t W = 0;
    int32_t H = 0;
    std::vector<uint8_t> Rgb; // 3 bytes per pixel, index (x + W*y) * 3

    CarrierCanvas() = default;
    CarrierCanvas(int32_t w, int32_t h) : W(w), H(h), Rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0) {}

    uint8_t* At(int32_t x, int32_t y) { return Rgb.data() + (static_cast<size_t>(y) * W + x) * 3; }
    const uint8_t* At(int32_t x, int32_t y) const { return Rgb.data() + (static_cast<size_t>(y) * W + x) * 3; }
    // 0x00BBGGRR
    uint32_t GetPixel(int32_t x, int32_t y) const {
        const uint8_t* p = At(x, y);
        return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
    void SetPixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = At(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    int64_t PixelCount() const { return static_cast<int64_t>(W) * H; }
};

} // namespace quillmark
