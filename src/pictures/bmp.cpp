#include "pictures/bmp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "pictures/byte_order.h"

namespace quillmark {

void EncodeBitmapInPieces(const CarrierCanvas& c, const std::function<bool(std::string_view)>& write,
                          SecondCore* core) {
    const uint64_t stride = (static_cast<uint64_t>(c.W) * 3 + 3) & ~uint64_t{3};
    const uint64_t imageSize = stride * static_cast<uint64_t>(c.H);
    const uint64_t fileSize = 54 + imageSize;
    if (fileSize > UINT32_MAX) throw std::length_error("The image is too large for a bitmap file");

    std::string header(54, '\0');
    header[0] = 'B';
    header[1] = 'M';
    auto* const h = reinterpret_cast<uint8_t*>(header.data());
    PutLe32(h + 2, static_cast<uint32_t>(fileSize));
    PutLe32(h + 10, 54); // pixel data offset
    PutLe32(h + 14, 40); // BITMAPINFOHEADER
    PutLe32(h + 18, static_cast<uint32_t>(c.W));
    PutLe32(h + 22, static_cast<uint32_t>(c.H)); // positive: bottom-up rows
    PutLe16(h + 26, 1);                          // planes
    PutLe16(h + 28, 24);                         // bits per pixel
    PutLe32(h + 30, 0);                          // BI_RGB
    PutLe32(h + 34, static_cast<uint32_t>(imageSize));
    PutLe32(h + 38, 3780); // 96 dpi
    PutLe32(h + 42, 3780);

    // Rows go out a quarter megabyte at a time, the header riding in the first piece: large enough for
    // few system calls, small enough to stay in the cache. With a second core there are two buffers, so
    // that the next piece's rows are gathered, bottom up and padded, while this one is written. Their
    // memory comes from the canvas's allocator: one huge page costs less than the 64 page faults of a
    // quarter megabyte, for 2 MiB of memory.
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
                std::memcpy(piece + at, c.At(0, static_cast<int32_t>(top - 1 - r)), w * 3);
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

} // namespace quillmark
