// The decoded carrier: W x H pixels of exact 8-bit R, G, B, pixel (0, 0) top left, rows top to bottom.
// Each pixel's bytes are kept B, G, R, as a 24-bit bitmap stores them, so that a bitmap's rows go from
// the file to the canvas and back without a pass that turns the channels round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quillmark {

// Leaves new elements uninitialised: a decoder overwrites every pixel anyway, and zero-filling a
// large canvas first costs as much as the decode's own copy. Blocks from 128 KiB up are
// placed on 2 MiB boundaries and offered to the kernel for huge pages: a 36 MB canvas then takes 18
// page faults instead of about 9,000, and a 777 KB bit plane one instead of 190. In a virtual machine
// a fault can cost 10 microseconds, more than the work done on the page; every user of this allocator
// touches all of its block, so the rest of a huge page costs memory but no time.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };
    static constexpr size_t kHugePage = size_t{1} << 21;

    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T) / 2) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kHugePage / 16) return std::allocator<T>::allocate(n);
        const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(p, rounded, MADV_HUGEPAGE); // advice only: without huge pages all works the same
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kHugePage / 16)
            std::allocator<T>::deallocate(p, n);
        else
            std::free(p);
    }
    template <class U> void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U> bool operator==(const UninitializedAllocator<T>&, const UninitializedAllocator<U>&) {
    return true;
}

using PixelBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

struct PngKept;

struct CarrierCanvas {
    int32_t W = 0;
    int32_t H = 0;
    PixelBytes Bgr; // 3 bytes per pixel, B G R, index (x + W*y) * 3
    // What a PNG carrier held besides its pixels, for saving it back in its own form (pictures/png.h).
    std::shared_ptr<PngKept> Kept;

    // The byte within a pixel that holds channel c (0 red, 1 green, 2 blue).
    static constexpr int ByteOf(int c) { return 2 - c; }

    CarrierCanvas() = default;
    // All pixels black.
    CarrierCanvas(int32_t w, int32_t h) : W(w), H(h), Bgr(ByteCount(w, h), 0) {}
    // Pixels left for the caller to fill, every one of them.
    static CarrierCanvas Unfilled(int32_t w, int32_t h) {
        CarrierCanvas c;
        c.W = w;
        c.H = h;
        c.Bgr.resize(ByteCount(w, h));
        return c;
    }

    // The pixel's three bytes, B G R.
    uint8_t* At(int32_t x, int32_t y) { return Bgr.data() + (static_cast<size_t>(y) * W + x) * 3; }
    const uint8_t* At(int32_t x, int32_t y) const { return Bgr.data() + (static_cast<size_t>(y) * W + x) * 3; }
    // 0x00BBGGRR
    uint32_t GetPixel(int32_t x, int32_t y) const {
        const uint8_t* p = At(x, y);
        return p[2] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[0]) << 16;
    }
    void SetPixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = At(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    int64_t PixelCount() const { return static_cast<int64_t>(W) * H; }

private:
    static size_t ByteCount(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * 3; }
};

} // namespace quillmark
