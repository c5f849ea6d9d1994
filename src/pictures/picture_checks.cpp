#include "pictures/picture_checks.h"

#include "workspace/text_format.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "pictures/byte_order.h"
#include "pictures/png.h"

namespace quillmark {

namespace {

__extension__ using Wide = __int128;

std::string Count(Wide n) {
    const bool negative = n < 0;
    if (negative) n = -n;
    std::string digits; // backwards
    do {
        digits += static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    } while (n > 0);
    if (negative) digits += '-';
    return {digits.rbegin(), digits.rend()};
}

std::string Size(int64_t w, int64_t h) {
    return Count(w) + " x " + Count(h) + " pixels";
}

// Sequential bytes of a ByteSource through a buffer, for walking a file's structure.
class ByteReader {
public:
    ByteReader(const ByteSource& file, int64_t at) : file_(file), next_(at) {}
    int64_t Position() const { return next_ - (end_ - at_); }
    // The next byte, or -1 at the end of the file (or on a read error).
    int Next() {
        if (at_ == end_ && !Fill()) return -1;
        return buffer_[at_++];
    }
    int Next16() { // little-endian
        const int lo = Next(), hi = Next();
        return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
    }
    bool Skip(int64_t n) {
        const int64_t buffered = std::min<int64_t>(n, end_ - at_);
        at_ += static_cast<size_t>(buffered);
        next_ += n - buffered;
        return next_ <= file_.Size();
    }

private:
    bool Fill() {
        const int64_t got = file_.ReadAt(next_, buffer_.data(), static_cast<int64_t>(buffer_.size()));
        if (got <= 0) return false;
        next_ += got;
        at_ = 0;
        end_ = static_cast<size_t>(got);
        return true;
    }
    const ByteSource& file_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t{1} << 16);
    size_t at_ = 0, end_ = 0;
    int64_t next_; // file offset of buffer_[end_]
};

// How many pixels a byte of compressed data can describe at the most, in each format. A picture that
// claims more pixels than its data could describe at this rate is refused before any pixel memory is
// taken. Run-length bitmaps: a two-byte run of 255 pixels. GIF: with a full LZW table a 12-bit code
// stands for at most 4096 pixels. JPEG (Huffman-coded): at least one bit for each 8 x 8 block of the
// component with the finest grid.
constexpr int64_t kRlePixelsPer2Bytes = 255;
constexpr int64_t kGifPixelsPer3Bytes = 2 * 4096;
constexpr int64_t kJpegPixelsPerByte = 8 * 64;

std::string ClaimsTooMuch(const char* kind, int64_t w, int64_t h, int64_t bytes, const char* what) {
    return std::string("The ") + kind + " file claims " + Size(w, h) + ", more than its " + Count(bytes) +
           " bytes of " + what + " can describe: it is damaged or truncated.";
}

// Counts the pixels an LZW stream of a GIF image yields, following its code width and table exactly as
// a decoder does, without producing them; stops once `enough` are counted.
class LzwPixelCounter {
public:
    explicit LzwPixelCounter(int minCodeSize) : min_(minCodeSize) {
        // An impossible code size is refused by the caller; nothing here may shift by it.
        if (!Valid()) return;
        std::fill_n(length_, 1u << min_, 1u); // the single-pixel codes
        Clear();
    }
    bool Valid() const { return min_ >= 1 && min_ <= 11; }
    // Feeds one data sub-block; false once the stream has ended (end code or a code no decoder accepts).
    bool Feed(const uint8_t* data, size_t n, int64_t enough) {
        for (size_t i = 0; i < n; ++i) {
            bits_ |= static_cast<uint32_t>(data[i]) << held_;
            held_ += 8;
            while (held_ >= width_) {
                const uint32_t code = bits_ & ((1u << width_) - 1);
                bits_ >>= width_;
                held_ -= width_;
                if (!Code(code) || pixels_ >= enough) return false;
            }
        }
        return true;
    }
    int64_t Pixels() const { return pixels_; }

private:
    void Clear() {
        width_ = min_ + 1;
        next_ = (1u << min_) + 2;
        prev_ = -1;
    }
    bool Code(uint32_t code) {
        const uint32_t clear = 1u << min_;
        if (code == clear) {
            Clear();
            return true;
        }
        if (code == clear + 1) return false;
        uint32_t length;
        if (code < clear || (prev_ >= 0 && code < next_))
            length = length_[code];
        else if (prev_ >= 0 && code == next_)
            length = length_[prev_] + 1;
        else
            return false;
        pixels_ += length;
        if (prev_ >= 0 && next_ < 4096) {
            length_[next_] = length_[prev_] + 1;
            if (++next_ == (1u << width_) && width_ < 12) ++width_;
        }
        prev_ = static_cast<int>(code);
        return true;
    }
    int min_;
    uint32_t width_ = 0, next_ = 0;
    int prev_ = -1;
    uint32_t bits_ = 0;
    uint32_t held_ = 0;
    int64_t pixels_ = 0;
    uint32_t length_[4096] = {};
};

} // namespace

// Bitmaps: the pixel data the header announces must be in the file (the last row's padding may be
// missing: some writers leave it out); run-length data must be plausible and reach its end.
bool CheckBitmap(const ByteSource& file, std::string& error) {
    uint8_t b[54] = {};
    const int64_t got = file.ReadAt(0, b, sizeof b);
    if (got < 26) {
        error = "The bitmap file is truncated: its header is incomplete.";
        return false;
    }
    const uint32_t offset = Le32(b + 10), dib = Le32(b + 14);
    int64_t width, height;
    uint32_t bpp, compression = 0;
    if (dib == 12) {
        width = Le16(b + 18);
        height = Le16(b + 20);
        bpp = Le16(b + 24);
    } else {
        if (got < 34) {
            error = "The bitmap file is truncated: its header is incomplete.";
            return false;
        }
        width = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(b + 18))));
        height = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(b + 22))));
        bpp = Le16(b + 28);
        compression = Le32(b + 30);
    }
    if (compression == 1 || compression == 2) { // RLE8, RLE4
        const int64_t data = file.Size() - std::min<int64_t>(offset, file.Size());
        if (width * height > data / 2 * kRlePixelsPer2Bytes + kRlePixelsPer2Bytes) {
            error = ClaimsTooMuch("bitmap", width, height, data, "run-length data");
            return false;
        }
        // Walk the runs: the data must end with its end mark or after the last row.
        ByteReader r(file, offset);
        int64_t x = 0, y = 0;
        for (;;) {
            const int count = r.Next(), value = r.Next();
            if (value < 0) break;
            if (count > 0) {
                x += count;
            } else if (value == 0) { // end of line
                x = 0;
                ++y;
            } else if (value == 1) { // end of bitmap
                return true;
            } else if (value == 2) { // delta
                const int dx = r.Next(), dy = r.Next();
                if (dy < 0) break;
                x += dx;
                y += dy;
            } else { // absolute run of value pixels, padded to two bytes
                const int64_t bytes = compression == 1 ? value : (value + 1) / 2;
                if (!r.Skip(bytes + (bytes & 1))) break;
                x += value;
            }
            if (y >= height) return true;
        }
        error = "The bitmap file is truncated: its run-length data ends before the last pixel.";
        return false;
    }
    if (compression == 0 || compression == 3 || compression == 6) {
        const int64_t row = (width * bpp + 31) / 32 * 4;
        const int64_t lastRow = (width * bpp + 7) / 8;
        // In 128 bits: a hostile header's row length times its height need not fit in 64.
        const auto needed =
            static_cast<Wide>(offset) + static_cast<Wide>(row) * std::max<int64_t>(height - 1, 0) + lastRow;
        if (file.Size() < needed) {
            error = "The bitmap file is truncated: it holds " + Count(file.Size()) + " bytes, its header announces " +
                    Count(needed) + ".";
            return false;
        }
    }
    return true;
}

// GIF: the screen must be plausible for the file's size, and the first image (the one decoded) must
// be complete: all its sub-blocks present and its LZW data yielding every one of its pixels. What
// follows the first image, a trailer, more frames or stray bytes, is not looked at.
bool CheckGif(const ByteSource& file, std::string& error) {
    const std::string truncated = "The GIF file is truncated: its picture data ends before the last pixel.";
    ByteReader r(file, 6);
    const int screenW = r.Next16(), screenH = r.Next16(), flags = r.Next();
    if (r.Next() < 0 || r.Next() < 0 || flags < 0) {
        error = "The GIF file is truncated: its header is incomplete.";
        return false;
    }
    if (static_cast<int64_t>(screenW) * screenH > file.Size() / 3 * kGifPixelsPer3Bytes + kGifPixelsPer3Bytes) {
        error = ClaimsTooMuch("GIF", screenW, screenH, file.Size(), "data");
        return false;
    }
    if (flags & 0x80) r.Skip(3 << ((flags & 7) + 1));
    std::vector<uint8_t> block(255);
    for (;;) {
        const int introducer = r.Next();
        if (introducer == 0x21) { // extension: label, then sub-blocks
            if (r.Next() < 0) break;
            int n;
            while ((n = r.Next()) > 0)
                if (!r.Skip(n)) break;
            if (n != 0) break;
        } else if (introducer == 0x2C) { // image descriptor
            r.Skip(4);
            const int w = r.Next16(), h = r.Next16(), imageFlags = r.Next();
            if (imageFlags < 0) break;
            if (imageFlags & 0x80) r.Skip(3 << ((imageFlags & 7) + 1));
            const int minCodeSize = r.Next();
            if (minCodeSize < 0) break;
            LzwPixelCounter counter(minCodeSize);
            if (!counter.Valid()) {
                error = "The GIF file is damaged: its picture data has an impossible code size.";
                return false;
            }
            const int64_t pixels = static_cast<int64_t>(w) * h;
            bool more = pixels > 0;
            for (int n; more && (n = r.Next()) > 0;) {
                for (int i = 0; i < n; ++i) {
                    const int v = r.Next();
                    if (v < 0) {
                        error = truncated;
                        return false;
                    }
                    block[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
                }
                more = counter.Feed(block.data(), static_cast<size_t>(n), pixels);
            }
            if (counter.Pixels() < pixels) {
                error = truncated;
                return false;
            }
            return true;
        } else {
            break; // the trailer or a stray byte before any image: Qt's reader says what it makes of it
        }
    }
    if (r.Position() >= file.Size()) {
        error = truncated;
        return false;
    }
    return true;
}

// JPEG: the data after the first scan header must be able to describe the pixels the frame claims, so
// that neither a bare header nor one padded with metadata makes the decoder take the memory.
bool CheckJpeg(const ByteSource& file, int64_t w, int64_t h, std::string& error) {
    ByteReader r(file, 2);
    for (;;) {
        int c = r.Next();
        if (c != 0xFF) {
            if (c < 0) break;
            continue; // not at a marker: let the decoder judge
        }
        int marker;
        while ((marker = r.Next()) == 0xFF) {
        }
        if (marker < 0 || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue; // no length
        const int hi = r.Next(), lo = r.Next();
        if (lo < 0) break;
        const int length = hi << 8 | lo;
        if (length < 2 || !r.Skip(length - 2)) break;
        if (marker == 0xDA) {
            const int64_t data = file.Size() - r.Position();
            if (w * h > data * kJpegPixelsPerByte) {
                error = ClaimsTooMuch("JPEG", w, h, data, "picture data");
                return false;
            }
            return true;
        }
    }
    error = "The JPEG file is truncated: it ends before its picture data.";
    return false;
}

// PNG: zlib's longest match (258 bytes) in two bits of Huffman code; the block headers are left out, in
// the file's favour.
constexpr int64_t kDeflateBytesPerByte = 258 * 4;

bool CheckPng(const ByteSource& file, std::string& error) {
    uint8_t b[33];
    if (file.ReadAt(0, b, sizeof b) != static_cast<int64_t>(sizeof b) || Be32(b + 8) != 13 ||
        std::memcmp(b + 12, "IHDR", 4) != 0) {
        error = "The PNG file is truncated: its header is incomplete.";
        return false;
    }
    const int64_t w = Be32(b + 16), h = Be32(b + 20);
    const int depth = b[24], colour = b[25];
    const int channels = PngChannels(colour);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || channels == 0 || depth == 0 || depth > 16) {
        error = "The PNG file's header is damaged: it claims " + Size(w, h) + " of colour type " +
                std::to_string(colour) + " with " + std::to_string(depth) + " bits.";
        return false;
    }
    Wide imageData = 0;
    for (int64_t at = 8;;) {
        uint8_t head[8];
        if (file.ReadAt(at, head, 8) != 8) {
            error = "The PNG file is truncated: its picture data ends before the last pixel.";
            return false;
        }
        const int64_t length = Be32(head);
        if (length > INT32_MAX) {
            error = "The PNG file is damaged: a chunk claims " + Count(length) + " bytes.";
            return false;
        }
        if (at + 12 + length > file.Size()) {
            error = "The PNG file is truncated: its picture data ends before the last pixel.";
            return false;
        }
        if (std::memcmp(head + 4, "IDAT", 4) == 0) imageData += length;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    // Each row is a filter byte and its pixels' bits rounded up to whole bytes.
    const Wide raw = Wide{h} * (1 + (Wide{w} * channels * depth + 7) / 8);
    if (raw > imageData * kDeflateBytesPerByte + kDeflateBytesPerByte) {
        error = ClaimsTooMuch("PNG", w, h, static_cast<int64_t>(imageData), "picture data");
        return false;
    }
    return true;
}

// WebP, lossy: a key frame's first macroblock mode costs at least -log2(145/256) bits under its fixed
// probabilities, so a byte describes fewer than 10 macroblocks of 256 pixels; half a bit a macroblock
// leaves room.
constexpr int64_t kVp8PixelsPerByte = 256 * 16;

bool CheckWebp(const ByteSource& file, std::string& error) {
    uint8_t b[30] = {};
    if (file.ReadAt(0, b, sizeof b) != static_cast<int64_t>(sizeof b)) {
        error = "The WebP file is truncated: its header is incomplete.";
        return false;
    }
    const int64_t riff = Le32(b + 4), chunk = Le32(b + 16);
    if (riff + 8 > file.Size() || 20 + chunk > file.Size()) {
        error = "The WebP file is truncated: it ends before the end its header gives.";
        return false;
    }
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
        const int64_t w = Le16(b + 26) & 0x3FFF, h = Le16(b + 28) & 0x3FFF;
        if (w * h > chunk * kVp8PixelsPerByte + kVp8PixelsPerByte) {
            error = ClaimsTooMuch("WebP", w, h, chunk, "picture data");
            return false;
        }
    }
    return true;
}

std::string DecodeRefusal(const char* kind, int64_t w, int64_t h, int64_t fileBytes, int64_t bytesPerPixel,
                          int64_t availableBytes) {
    if (std::string tooMany = TooManyPixels(w, h); !tooMany.empty()) return tooMany;
    const int64_t pixels = w * h;
    if (pixels > kPlausibilityFromPixels && pixels > Wide{fileBytes} * kMaxPixelsPerFileByte) {
        const int64_t least = (pixels + kMaxPixelsPerFileByte - 1) / kMaxPixelsPerFileByte;
        return std::string("The ") + kind + " file claims " + FormatNumber(static_cast<double>(w)) + " x " +
               FormatNumber(static_cast<double>(h)) + " pixels in " + FormatNumber(static_cast<double>(fileBytes)) +
               " bytes; a photograph of that many pixels takes at least " + FormatNumber(static_cast<double>(least)) +
               " bytes. Quillmark does not decode it: the file is damaged or made to exhaust memory.";
    }
    if (availableBytes >= 0) {
        const Wide need = Wide{pixels} * bytesPerPixel;
        const int64_t budget = availableBytes / kDecodeShareOfAvailable;
        if (need > budget) {
            constexpr double kMiB = 1024.0 * 1024.0;
            return "Decoding the picture of " + FormatNumber(static_cast<double>(w)) + " x " +
                   FormatNumber(static_cast<double>(h)) + " pixels takes about " +
                   FormatNumber(static_cast<double>(need) / kMiB) + " MB of memory, more than the " +
                   FormatNumber(static_cast<double>(budget) / kMiB) +
                   " MB a decode may take on this machine now (half the memory available). Close other programs "
                   "or use a smaller picture.";
        }
    }
    return {};
}

std::string DecodeRefusal(const char* kind, int64_t w, int64_t h, int64_t fileBytes, int64_t bytesPerPixel) {
    return DecodeRefusal(kind, w, h, fileBytes, bytesPerPixel, AvailableMemory());
}

int64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemAvailable:", 0) == 0) return std::strtoll(line.c_str() + 13, nullptr, 10) * 1024;
    return -1;
}

std::string TooManyPixels(int64_t w, int64_t h) {
    if (w * h <= kMaxCarrierPixels) return {};
    return "The image has " + FormatNumber(static_cast<double>(w)) + " x " + FormatNumber(static_cast<double>(h)) +
           " pixels, more than the " + std::to_string(kMaxCarrierPixels / 1'000'000) +
           " megapixels of the largest camera pictures; Quillmark does not decode it.";
}

} // namespace quillmark
