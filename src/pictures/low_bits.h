// The least significant bit of every channel of a carrier: all that a read needs, in an eighth of
// the raster's memory, so that its random lookups stay in the cache and a bitmap can be read into it
// without ever holding the whole picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pictures/canvas.h"

namespace quillmark {

struct CarrierBits {
    int32_t W = 0;
    int32_t H = 0;
    // Bit 3 i + b for byte b of pixel i = x + W y in the canvas's order (0 blue, 1 green, 2 red), lowest
    // bit first: the low bits of the canvas's bytes one after another, then
    // eight zero bytes, so that a two-byte load at the last pixel stays inside.
    PixelBytes LowBits;

    int64_t PixelCount() const { return static_cast<int64_t>(W) * H; }
};

// Fills a plane from channel bytes handed over in canvas order (B G R, pixel by pixel, rows top down)
// in pieces of any size, as a reader produces them. Every byte of the picture must come exactly once.
class LowBitPacker {
public:
    // Sizes bits for w x h pixels; may throw std::bad_alloc.
    LowBitPacker(CarrierBits& bits, int32_t w, int32_t h);
    void Append(const uint8_t* bgr, size_t n);
    // Writes the last partial byte and the zero bytes after it.
    void Finish();

private:
    CarrierBits& bits_;
    uint8_t* out_;
    uint8_t carry_[8] = {};
    size_t carried_ = 0;
};

// The whole plane of a decoded canvas.
void PullLowBits(const CarrierCanvas& canvas, CarrierBits& bits);
// The same, with a failure to get the plane's memory told in error instead of thrown.
bool PullLowBits(const CarrierCanvas& canvas, CarrierBits& bits, std::string& error);

} // namespace quillmark
