// PNG pictures, from and to memory only: libspng decodes from a ByteSource; the encoder deflates the
// rows with zlib, a large picture in two halves at once, and hands its file over in pieces. An 8-bit truecolour PNG
// (RGB or RGBA) is a carrier of its own and is saved back as PNG with what it held besides the pixels; the other PNG
// forms (palette, grey) are only read, expanded to R, G, B, and a hide converts them as it converts a JPEG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pictures/canvas.h"
#include "pictures/low_bits.h"
#include "pictures/picture_checks.h"

namespace quillmark {

// What a truecolour PNG carrier held besides R, G, B, given back by EncodePngInPieces: the alpha
// channel (never carrying data; an RGB picture's colour key becomes one) and the chunks that describe the
// picture, whole and in their places (a damaged one dropped). A converted PNG with transparent parts
// keeps only its alpha, for a PNG copy.
struct PngKept {
    bool HasAlpha = false;
    PixelBytes Alpha; // W x H bytes, rows top down, when HasAlpha
    // Whole chunks (length, type, data, CRC) as the file held them before and after its image data.
    std::string Before, After;
};

// What the header says of the file.
enum class PngForm {
    NotPng,    // no PNG signature (another reader's picture)
    Carrier,   // 8-bit RGB or RGBA: hidden in, read and erased in place
    Converted, // palette or grey: read as R, G, B, and saved as a twin
    Refused,   // 16 bits a channel, or a header that cannot be read
};
PngForm ExaminePng(const ByteSource& file);
// Whether the PNG has transparent parts: an alpha channel or a transparency chunk (tRNS).
bool PngHasTransparency(const ByteSource& file);

// The colour types of a PNG's header (IHDR), and the channels a pixel of each has (0: no such type).
constexpr int kPngGrey = 0, kPngTruecolour = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngTruecolourAlpha = 6;
constexpr int PngChannels(int colourType) {
    switch (colourType) {
    case kPngGrey:
    case kPngPalette:
        return 1;
    case kPngTruecolour:
        return 3;
    case kPngGreyAlpha:
        return 2;
    case kPngTruecolourAlpha:
        return 4;
    default:
        return 0;
    }
}

// Each returns Decoded, Failed (error set) or NotPng (nothing done). A carrier's canvas gets its kept
// parts (canvas.Kept); a picture of the other forms gets none.
enum class PngRead { Decoded, Failed, NotPng };
PngRead DecodePng(const ByteSource& file, CarrierCanvas& canvas, std::string& error);
// The low-bit plane alone, packed row by row without holding the picture.
PngRead DecodePngBits(const ByteSource& file, CarrierBits& bits, std::string& error);
// The size the header declares, after the structure checks.
PngRead ReadPngSize(const ByteSource& file, int32_t& w, int32_t& h, std::string& error);

// The canvas as a PNG: with canvas.Kept, RGBA when it held alpha and its chunks around the new image
// data; without, a plain 8-bit RGB PNG. Pieces of at most a quarter megabyte; stops when write returns
// false. Throws std::runtime_error when zlib fails or memory runs out.
void EncodePngInPieces(const CarrierCanvas& canvas, const std::function<bool(std::string_view)>& write);

} // namespace quillmark
