// The decoded carrier: W x H pixels of exact 8-bit R, G, B, pixel (0, 0) top left, rows top to bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quillmark {

// Leaves new elements uninitialised: a decoder overwrites every pixel anyway, and zero-filling a
// large canvas first costs as much as the decode's own copy.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

struct CarrierCanvas {
    int32_t W = 0;
    int32_t H = 0;
    PixelBytes Rgb; // 3 bytes per pixel, index (x + W*y) * 3

    CarrierCanvas() = default;
    // All pixels black.
    CarrierCanvas(int32_t w, int32_t h) : W(w), H(h), Rgb(ByteCount(w, h), 0) {}
    // Pixels left for the caller to fill, every one of them.
    static CarrierCanvas Unfilled(int32_t w, int32_t h) {
        CarrierCanvas c;
        c.W = w;
        c.H = h;
        c.Rgb.resize(ByteCount(w, h));
        return c;
    }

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

private:
    static size_t ByteCount(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * 3; }
};

} // namespace quillmark
