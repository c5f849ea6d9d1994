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
static_assert(kMaxCarrierPixels % 1'000'000 == 0, "TooManyPixels names it in whole megapixels");
// The refusal for a picture of w x h pixels, or "" when it is within the limit.
std::string TooManyPixels(int64_t w, int64_t h);

// Above this many pixels a picture must come with at least one byte of file for every
// kMaxPixelsPerFileByte of them. No compression bound holds for every form (a lossless WebP or a HEIC
// can repeat a pixel for almost nothing), but photographs come nowhere near it: a camera's JPEG holds
// a few pixels a byte, and a picture of many megapixels in a few kilobytes is made to take memory.
// Smaller pictures (screenshots, flat graphics) are decoded whatever their size.
constexpr int64_t kPlausibilityFromPixels = int64_t{1} << 24;
constexpr int64_t kMaxPixelsPerFileByte = 64;
// A decode may take at most half the memory the machine has available when it starts.
constexpr int64_t kDecodeShareOfAvailable = 2;

// The refusal of a picture that claims w x h pixels in a file of fileBytes bytes, whose decode takes
// about bytesPerPixel bytes a pixel while availableBytes of memory are available (-1: unknown, no
// limit), or "" when it may be decoded: the pixel limit, the pixels a file of its size plausibly
// describes, and the memory budget, in that order. kind names the form ("PNG") in the message.
std::string DecodeRefusal(const char* kind, int64_t w, int64_t h, int64_t fileBytes, int64_t bytesPerPixel,
                          int64_t availableBytes);
// The same with the memory this machine has available now.
std::string DecodeRefusal(const char* kind, int64_t w, int64_t h, int64_t fileBytes, int64_t bytesPerPixel);
// The memory available to a new allocation without swapping (the kernel's MemAvailable), or -1.
int64_t AvailableMemory();

} // namespace quillmark
