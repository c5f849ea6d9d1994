#include "platform/bmp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLMARK_HAVE_SSSE3_PATH 1
#endif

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

void SwapRedAndBluePlain(const uint8_t* from, uint8_t* to, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

#ifdef QUILLMARK_HAVE_SSSE3_PATH
// Four pixels a step with one byte shuffle: each step loads and stores 16 bytes of which 12 are its
// own, so it stops while 16 bytes remain and the plain loop does the rest.
__attribute__((target("ssse3"))) void SwapRedAndBlueSsse3(const uint8_t* from, uint8_t* to, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; (i + 4) * 3 + 4 <= pixels * 3; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 3), _mm_shuffle_epi8(v, order));
    }
    SwapRedAndBluePlain(from + i * 3, to + i * 3, pixels - i);
}

// In place: each step's 16-byte store reaches 4 bytes into the next step's pixels, so those are loaded
// before it.
__attribute__((target("ssse3"))) size_t SwapRedAndBlueInPlaceSsse3(uint8_t* at, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    if (pixels * 3 < 16 + 12) return 0;
    size_t i = 0;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    for (; (i + 8) * 3 + 4 <= pixels * 3; i += 4) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + (i + 4) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * 3), _mm_shuffle_epi8(v, order));
        v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * 3), _mm_shuffle_epi8(v, order));
    return i + 4;
}

// Eight pixels a step: the second lane is given bytes 12 to 27 so that each lane turns four whole
// pixels, then the 24 bytes are packed together again. As above, the next step's bytes are loaded
// before the 32-byte store reaches into them.
__attribute__((target("avx2"))) size_t SwapRedAndBlueInPlaceAvx2(uint8_t* at, size_t pixels) {
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15, //
                                           2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    if (pixels * 3 < 32 + 24) return 0;
    size_t i = 0;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    for (; (i + 16) * 3 + 8 <= pixels * 3; i += 8) {
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + (i + 8) * 3));
        const __m256i turned = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), order);
        // Bytes 24 to 31 of the store are the next step's, unchanged (the last dword of v, twice).
        const __m256i packed = _mm256_permutevar8x32_epi32(turned, pack);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i * 3), _mm256_blend_epi32(packed, v, 0xC0));
        v = next;
    }
    const __m256i turned = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i * 3),
                        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(turned, pack), v, 0xC0));
    return i + 8;
}

// 64 pixels a step, three whole 64-byte lines. Every byte comes from its own pixel, so each output line
// is picked out of 128 bytes around it by one two-source byte permutation (AVX-512 VBMI), and a step
// reads and writes only its own 192 bytes: it works in place as well as copying. Callers start it where
// the output is on a line boundary, so that no store is split across two lines.
constexpr auto kOrder192 = [] {
    std::array<uint8_t, 192> order{};
    for (size_t p = 0; p < 192; ++p) {
        const size_t from = p - p % 3 + 2 - p % 3;
        const size_t base = p < 64 ? 0 : p < 128 ? 32 : 64; // the first of the 128 bytes line p / 64 picks from
        order[p] = static_cast<uint8_t>(from - base);
    }
    return order;
}();

// Pixels done: whole steps only.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t SwapRedAndBlueVbmi(const uint8_t* from, uint8_t* to,
                                                                                 size_t pixels) {
    const __m512i order0 = _mm512_loadu_si512(kOrder192.data());
    const __m512i order1 = _mm512_loadu_si512(kOrder192.data() + 64);
    const __m512i order2 = _mm512_loadu_si512(kOrder192.data() + 128);
    size_t i = 0;
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t* f = from + i * 3;
        const __m512i a = _mm512_loadu_si512(f);
        const __m512i b = _mm512_loadu_si512(f + 64);
        const __m512i c = _mm512_loadu_si512(f + 128);
        const __m512i ab = _mm512_loadu_si512(f + 32);
        const __m512i bc = _mm512_loadu_si512(f + 96);
        uint8_t* t = to + i * 3;
        _mm512_storeu_si512(t, _mm512_permutex2var_epi8(a, order0, b));
        _mm512_storeu_si512(t + 64, _mm512_permutex2var_epi8(ab, order1, bc));
        _mm512_storeu_si512(t + 128, _mm512_permutex2var_epi8(b, order2, c));
    }
    return i;
}

// The pixels to do one by one before to + 3 * k lies on a 64-byte boundary (3 k = -to mod 64), or all.
size_t PixelsBeforeLine(const uint8_t* to, size_t pixels) {
    const auto misalignment = static_cast<size_t>(reinterpret_cast<uintptr_t>(to) & 63);
    // 43 is the inverse of 3 modulo 64.
    return std::min(pixels, (64 - misalignment) % 64 * 43 % 64);
}

bool HasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void SwapRedAndBlue(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef QUILLMARK_HAVE_SSSE3_PATH
    if (HasVbmi()) {
        const size_t head = PixelsBeforeLine(to, pixels);
        SwapRedAndBluePlain(from, to, head);
        const size_t done = head + SwapRedAndBlueVbmi(from + head * 3, to + head * 3, pixels - head);
        return SwapRedAndBluePlain(from + done * 3, to + done * 3, pixels - done);
    }
    if (HasSsse3()) return SwapRedAndBlueSsse3(from, to, pixels);
#endif
    SwapRedAndBluePlain(from, to, pixels);
}

void SwapRedAndBlueInPlace(uint8_t* at, size_t pixels) {
    size_t done = 0;
#ifdef QUILLMARK_HAVE_SSSE3_PATH
    if (HasVbmi()) {
        const size_t head = PixelsBeforeLine(at, pixels);
        for (uint8_t* p = at; p < at + head * 3; p += 3)
            std::swap(p[0], p[2]);
        done = head + SwapRedAndBlueVbmi(at + head * 3, at + head * 3, pixels - head);
    } else if (HasAvx2())
        done = SwapRedAndBlueInPlaceAvx2(at, pixels);
    else if (HasSsse3())
        done = SwapRedAndBlueInPlaceSsse3(at, pixels);
#endif
    for (uint8_t* p = at + done * 3; done < pixels; ++done, p += 3)
        std::swap(p[0], p[2]);
}

void EncodeBitmapInPieces(const CarrierCanvas& c, const std::function<bool(std::string_view)>& write,
                          SecondCore* core) {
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

    // Rows go out a quarter megabyte at a time, the header riding in the first piece: large enough for
    // few system calls, small enough to stay in the cache. With a second core there are two buffers, so
    // that the next piece is turned into B G R while this one is written. Their memory comes from the
    // canvas's allocator: one huge page costs less than the 64 page faults of a quarter megabyte (a
    // 1920x1080 hide 30.2 -> 29.0 ms), for 2 MiB of memory.
    struct Job {
        const CarrierCanvas& canvas;
        uint64_t stride;
        size_t rowsPerPiece, capacity, firstTask;
        uint8_t* buffers;
        size_t bufferCount;
        std::array<size_t, 2> used{};

        uint8_t* Buffer(size_t k) const { return buffers + k % bufferCount * capacity; }

        // Piece k: the bottom-up rows from H - 1 - k * rowsPerPiece down, after the header in piece 0.
        static void Encode(void* context, size_t task) noexcept {
            Job& job = *static_cast<Job*>(context);
            const size_t k = task - job.firstTask;
            const CarrierCanvas& c = job.canvas;
            uint8_t* const piece = job.Buffer(k);
            size_t at = k == 0 ? 54 : 0;
            const auto w = static_cast<size_t>(c.W);
            const size_t top = static_cast<size_t>(c.H) - k * job.rowsPerPiece; // one past the first row
            const size_t rows = std::min(job.rowsPerPiece, top);
            for (size_t r = 0; r < rows; ++r, at += job.stride) {
                SwapRedAndBlue(c.At(0, static_cast<int32_t>(top - 1 - r)), piece + at, w);
                std::memset(piece + at + w * 3, 0, job.stride - w * 3);
            }
            job.used[k % 2] = at;
        }
    };
    const size_t rowsPerPiece = std::max<size_t>(1, (size_t{256} << 10) / std::max<uint64_t>(stride, 1));
    const size_t pieces = std::max<size_t>(1, (static_cast<size_t>(c.H) + rowsPerPiece - 1) / rowsPerPiece);
    const size_t capacity = 54 + std::min<uint64_t>(rowsPerPiece, static_cast<uint64_t>(c.H)) * stride;
    const size_t bufferCount = core ? 2 : 1;
    PixelBytes memory(bufferCount * capacity);
    uint8_t* const buffers = memory.data();
    std::memcpy(buffers, header.data(), 54);
    std::optional<SecondCore> local;
    if (!core) core = &local.emplace(false);
    Job job{c, stride, rowsPerPiece, capacity, core->Posted(), buffers, bufferCount};
    // Whatever way this ends, no piece is left being made in buffers that then go.
    struct CancelOnExit {
        SecondCore* core;
        ~CancelOnExit() { core->Cancel(); }
    } cancel{core};
    core->Post(&Job::Encode, &job);
    for (size_t k = 0; k < pieces; ++k) {
        if (k + 1 < pieces) core->Post(&Job::Encode, &job); // into the buffer written before this one
        core->Await(job.firstTask + k);
        if (!write(std::string_view(reinterpret_cast<const char*>(job.Buffer(k)), job.used[k % 2]))) return;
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
