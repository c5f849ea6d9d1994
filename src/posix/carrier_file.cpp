#include "posix/carrier_file.h"

#include "pictures/byte_order.h"
#include "pictures/png.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/uio.h>
#include <vector>

namespace quillmark {

namespace {

// Where an uncompressed 24-bit bitmap keeps its rows.
struct PlainLayout {
    int64_t width = 0, height = 0, rawHeight = 0; // rawHeight > 0: rows stored bottom up
    int64_t rowBytes = 0, stride = 0, offset = 0;
};

// False when the file is not a plain bitmap whose rows all lie within it (another reader decides), or
// with error set when it is one of more pixels than any camera takes.
bool ReadPlainLayout(const CarrierFile& file, PlainLayout& l, std::string* error = nullptr) {
    uint8_t b[54];
    if (file.ReadAt(0, b, 54) < 54 || b[0] != 'B' || b[1] != 'M') return false;
    const uint32_t offset = Le32(b + 10), dib = Le32(b + 14);
    if (dib < 40 || Le16(b + 26) != 1 || Le16(b + 28) != 24 || Le32(b + 30) != 0) return false;
    l.width = static_cast<int32_t>(Le32(b + 18));
    l.rawHeight = static_cast<int32_t>(Le32(b + 22));
    l.height = std::abs(l.rawHeight);
    // Each side is below 2^31, so their product fits; four times it may not.
    if (l.width <= 0 || l.height <= 0 || l.width * l.height > int64_t{kImageAllocationLimitMB} * 1024 * 1024 / 4)
        return false;
    if (error) *error = DecodeRefusal("BMP", l.width, l.height, file.Size(), 4);
    if (error && !error->empty()) return false;
    l.rowBytes = l.width * 3;
    l.stride = (l.rowBytes + 3) / 4 * 4;
    l.offset = offset;
    return offset >= 54 && offset + l.stride * (l.height - 1) + l.rowBytes <= file.Size();
}

std::string ReadFailure(int64_t r) {
    return r < 0 ? "The file cannot be read: " + std::string(std::strerror(errno)) + "."
                 : "The bitmap file is truncated: it became shorter while it was read.";
}

} // namespace

// Uncompressed 24-bit bitmaps, the form every carrier is saved in, are read directly: several times
// faster than Qt's reader and trivially exact. The canvas keeps the file's B G R, so each system call
// reads a run of rows straight into their places (the padding of every row into a scrap buffer) and
// nothing else touches the pixels. False (and the canvas untouched) when the file is not of this plain
// form; the PNG reader or the program's other decoder handles the rest.
bool DecodePlainBitmap(const CarrierFile& file, CarrierCanvas& canvas, std::string& error) {
    PlainLayout layout;
    if (!ReadPlainLayout(file, layout, &error)) return false;
    const int64_t width = layout.width, height = layout.height, rawHeight = layout.rawHeight;
    const int64_t rowBytes = layout.rowBytes, stride = layout.stride, offset = layout.offset;
    CarrierCanvas decoded = CarrierCanvas::Unfilled(static_cast<int32_t>(width), static_cast<int32_t>(height));

    // As many rows a call as the system takes pieces (IOV_MAX, 1024 on Linux), two a row when padded.
    constexpr int64_t kPieces = IOV_MAX;
    const int64_t rowsPerRun = stride > rowBytes ? kPieces / 2 : kPieces;
    std::vector<iovec> parts(static_cast<size_t>(kPieces));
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
                error = ReadFailure(r);
                return false;
            }
            got += r;
        }
        fileRow += rows;
    }
    canvas = std::move(decoded);
    return true;
}

// The low-bit plane of a plain bitmap, without the picture: runs of rows are read, top row first,
// into a buffer that stays in the cache and packed from there. The file's bytes are copied once and no
// memory the size of the picture is ever taken.
bool DecodePlainBitmapBits(const CarrierFile& file, CarrierBits& bits, std::string& error) {
    PlainLayout l;
    if (!ReadPlainLayout(file, l, &error)) return false;
    LowBitPacker packer(bits, static_cast<int32_t>(l.width), static_cast<int32_t>(l.height));
    constexpr int64_t kRunBytes = int64_t{1} << 17;
    const int64_t rowsPerRun = std::clamp<int64_t>(kRunBytes / l.stride, 1, l.height);
    // From the canvas's allocator: one huge page costs a single page fault where 128 KiB from malloc,
    // mapped afresh in a short-lived process, costs 32.
    PixelBytes buffer(static_cast<size_t>(rowsPerRun * l.stride));
    uint8_t* const raw = buffer.data();
    for (int64_t y = 0; y < l.height;) {
        const int64_t rows = std::min(rowsPerRun, l.height - y);
        // The file rows of picture rows y .. y + rows - 1, which lie together either way round.
        const int64_t first = l.rawHeight > 0 ? l.height - y - rows : y;
        // The last row of the file may lack its padding.
        const int64_t wanted = (rows - 1) * l.stride + l.rowBytes;
        const int64_t got = file.ReadAt(l.offset + first * l.stride, raw, wanted);
        if (got != wanted) {
            error = ReadFailure(got);
            return false;
        }
        if (l.rawHeight < 0 && l.stride == l.rowBytes) {
            packer.Append(raw, static_cast<size_t>(rows * l.rowBytes));
        } else {
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t fileRow = l.rawHeight > 0 ? rows - 1 - r : r;
                packer.Append(raw + fileRow * l.stride, static_cast<size_t>(l.rowBytes));
            }
        }
        y += rows;
    }
    packer.Finish();
    return true;
}

namespace {

// Decodes file (opened from path, unless path is empty) into out when it is a bitmap or a PNG, else
// hands it to other. A bitmap decoder that fails without a message has found another kind of picture.
template <class Out>
bool DecodeAnyPicture(CarrierFile& file, const std::string& path, Out& out, std::string& error,
                      bool (*decodeBitmap)(const CarrierFile&, Out&, std::string&),
                      PngRead (*decodePng)(const ByteSource&, Out&, std::string&), const OtherPictures<Out>& other) {
    if (!path.empty() && !file.Open(path, error)) return false;
    try {
        error.clear();
        if (decodeBitmap(file, out, error)) return true;
        if (!error.empty()) return false;
        switch (decodePng(file, out, error)) {
        case PngRead::Decoded:
            return true;
        case PngRead::Failed:
            return false;
        case PngRead::NotPng:
            break;
        }
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the image.";
        return false;
    }
    return other(file, out, error);
}

} // namespace

bool DecodePicture(CarrierFile& file, const std::string& path, CarrierCanvas& canvas, std::string& error,
                   const OtherPictures<CarrierCanvas>& other) {
    return DecodeAnyPicture(file, path, canvas, error, &DecodePlainBitmap, &DecodePng, other);
}

bool DecodePictureBits(CarrierFile& file, const std::string& path, CarrierBits& bits, std::string& error,
                       const OtherPictures<CarrierBits>& other) {
    return DecodeAnyPicture(file, path, bits, error, &DecodePlainBitmapBits, &DecodePngBits, other);
}

bool ReadPictureSize(CarrierFile& file, const std::string& path, int32_t& w, int32_t& h, std::string& error,
                     const std::function<bool(CarrierFile&, int32_t&, int32_t&, std::string&)>& other) {
    if (!path.empty() && !file.Open(path, error)) return false;
    PlainLayout l;
    std::string broken;
    // A plain bitmap of more pixels than any camera takes has its size all the same (its decode refuses it).
    if (ReadPlainLayout(file, l, &broken) || !broken.empty()) {
        w = static_cast<int32_t>(l.width);
        h = static_cast<int32_t>(l.height);
        return true;
    }
    if (ReadPngSize(file, w, h, broken) == PngRead::Decoded) return true;
    return other(file, w, h, error);
}

} // namespace quillmark
