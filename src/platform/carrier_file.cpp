#include "platform/carrier_file.h"

#include <cstdlib>
#include <new>
#include <sys/uio.h>
#include <vector>

#include "platform/bmp.h"

namespace quillmark {

namespace {

uint32_t U32(const uint8_t* b) {
    return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
uint16_t U16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

} // namespace

// Uncompressed 24-bit bitmaps, the form every carrier is saved in, are read directly: several times
// faster than Qt's reader and trivially exact. Each system call reads a run of rows straight into their
// places in the canvas (the padding of every row into a scrap buffer), and while the run is still in
// the cache its B G R is turned into R G B. False (and the canvas untouched) when the file is not of
// this plain form; Qt's reader handles the rest.
bool DecodePlainBitmap(const CarrierFile& file, CarrierCanvas& canvas, std::string& error) {
    uint8_t b[54];
    if (file.ReadAt(0, b, 54) < 54 || b[0] != 'B' || b[1] != 'M') return false;
    const uint32_t offset = U32(b + 10), dib = U32(b + 14);
    if (dib < 40 || U16(b + 26) != 1 || U16(b + 28) != 24 || U32(b + 30) != 0) return false;
    const int64_t width = static_cast<int32_t>(U32(b + 18));
    const int64_t rawHeight = static_cast<int32_t>(U32(b + 22));
    const int64_t height = std::abs(rawHeight);
    if (width <= 0 || height <= 0 || width * height * 4 > int64_t{kImageAllocationLimitMB} * 1024 * 1024) return false;
    const int64_t rowBytes = width * 3, stride = (rowBytes + 3) / 4 * 4;
    if (offset < 54 || offset + stride * (height - 1) + rowBytes > file.Size()) return false;
    CarrierCanvas decoded = CarrierCanvas::Unfilled(static_cast<int32_t>(width), static_cast<int32_t>(height));

    constexpr int64_t kRunBytes = int64_t{1} << 18; // stays in the cache for the colour swap
    const int64_t rowsPerRun = std::clamp<int64_t>(kRunBytes / stride, 1, 256);
    std::vector<iovec> parts(static_cast<size_t>(2 * rowsPerRun));
    uint8_t padding[4];
    for (int64_t fileRow = 0; fileRow < height;) {
        const int64_t rows = std::min(rowsPerRun, height - fileRow);
        size_t n = 0;
        int64_t wanted = 0;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t y = rawHeight > 0 ? height - 1 - (fileRow + r) : fileRow + r; // positive: bottom-up
            parts[n++] = {decoded.At(0, static_cast<int32_t>(y)), static_cast<size_t>(rowBytes)};
            wanted += rowBytes;
            if (stride > rowBytes && fileRow + r + 1 < height) { // the last row's padding may be missing
                parts[n++] = {padding, static_cast<size_t>(stride - rowBytes)};
                wanted += stride - rowBytes;
            }
        }
        int64_t got = 0;
        while (got < wanted) {
            // Skip what a short read already delivered.
            size_t first = 0;
            int64_t skip = got;
            while (skip >= static_cast<int64_t>(parts[first].iov_len))
                skip -= static_cast<int64_t>(parts[first++].iov_len);
            iovec head = parts[first];
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + skip;
            parts[first].iov_len -= static_cast<size_t>(skip);
            const ssize_t r = ::preadv(file.Descriptor(), parts.data() + first, static_cast<int>(n - first),
                                       offset + fileRow * stride + got);
            parts[first] = head;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                error = r < 0 ? "The file cannot be read: " + std::string(std::strerror(errno)) + "."
                              : "The bitmap file is truncated: it became shorter while it was read.";
                return false;
            }
            got += r;
        }
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t y = rawHeight > 0 ? height - 1 - (fileRow + r) : fileRow + r;
            SwapRedAndBlueInPlace(decoded.At(0, static_cast<int32_t>(y)), static_cast<size_t>(width));
        }
        fileRow += rows;
    }
    canvas = std::move(decoded);
    return true;
}

PlainBitmap OpenPlainBitmap(CarrierFile& file, const std::string& path, CarrierCanvas& canvas, std::string& error) {
    if (!file.Open(path, error)) return PlainBitmap::Failed;
    try {
        error.clear();
        if (DecodePlainBitmap(file, canvas, error)) return PlainBitmap::Decoded;
        return error.empty() ? PlainBitmap::Other : PlainBitmap::Failed;
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the image.";
        return PlainBitmap::Failed;
    }
}

} // namespace quillmark
