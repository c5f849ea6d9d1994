// Checks of a picture file's structure made before a decoder takes memory for its pixels: a file whose
// header claims more pixels than its bytes can describe, or whose data ends early, is refused with a
// message that says so. They read the file through ByteSource and need no decoder.
#pragma once

#include <cstdint>
#include <string>

namespace quillmark {

// Random-access bytes of one file, of a length fixed when it was opened.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t Size() const = 0;
    // Up to n bytes from offset, fewer only at the end; -1 on a read error.
    virtual int64_t ReadAt(int64_t offset, void* to, int64_t n) const = 0;
};

// Each returns true when the file may go to the decoder, or false with error set. The bitmap check
// needs the pixel data the header announces (the last row's padding may be missing) and plausible
// run-length data; the GIF check a screen that fits the file's size and a complete first image; the
// JPEG check enough data after the first scan header for w x h pixels (the size the decoder reads).
bool CheckBitmap(const ByteSource& file, std::string& error);
bool CheckGif(const ByteSource& file, std::string& error);
bool CheckJpeg(const ByteSource& file, int64_t w, int64_t h, std::string& error);
// PNG: every chunk whole up to IEND, and enough compressed image data for the rows the header claims.
// WebP: the chunks the header announces within the file, and for the lossy form enough coded data for
// its macroblocks (the lossless form can repeat a pixel with codes of no bits: only the pixel limit
// holds there).
bool CheckPng(const ByteSource& file, std::string& error);
bool CheckWebp(const ByteSource& file, std::string& error);

// Pictures larger than any camera takes (the largest sensors give just under 200 megapixels) are
// refused before any memory is taken for their pixels.
constexpr int64_t kMaxCarrierPixels = 200'000'000;
// The refusal for a picture of w x h pixels, or "" when it is within the limit.
std::string TooManyPixels(int64_t w, int64_t h);

} // namespace quillmark
