/*
 * Reads and writes PNG pictures through libspng for the hiding code. A picture is first sorted by
 * its header into a carrier (8-bit RGB or RGBA), a form converted to RGBA, or a refused form.
 * OpenDecoder runs the checks and reads the header, and DecodeRows then feeds decoded rows to a
 * callback. The rows become either a BGR canvas, together with the alpha plane and the chunks
 * worth keeping, or a stream of low bits. Encoding turns the canvas back into RGB(A) rows and
 * writes the kept chunks back around the encoder's image data.
 */
#include "hiding/png.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace quillmark {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Size of each piece handed to the writer: 1 << 18 = 262144 bytes, so a 600000-byte file goes out
// as 262144, 262144 and 75712.
constexpr size_t kPiece = size_t{1} << 18;
constexpr uint8_t kTruecolour = 2, kTruecolourAlpha = 6;

// Reads four bytes as a big-endian number: 00 00 00 0D gives 13.
uint32_t Big32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

// Width, height, bit depth and colour type taken straight from the IHDR bytes, without any checks.
struct Header {
    uint32_t w = 0, h = 0;
    uint8_t depth = 0, colour = 0;
};

// The signature and the IHDR chunk that must follow it.
bool ReadHeader(const ByteSource& file, Header& h) {
    // The 29 bytes are read from offset 8, just past the signature; the chunk's length sits at 0,
    // its type at 4 and its fields from 8. A short read makes the header unreadable.
    uint8_t b[29];
    if (file.ReadAt(8, b, sizeof b) != static_cast<int64_t>(sizeof b)) return false;
    // IHDR's data is always 13 bytes long, so any other length or type means there is no usable
    // header.
    if (Big32(b) != 13 || std::memcmp(b + 4, "IHDR", 4) != 0) return false;
    h.w = Big32(b + 8);
    h.h = Big32(b + 12);
    h.depth = b[16];
    h.colour = b[17];
    return true;
}

bool HasSignature(const ByteSource& file) {
    uint8_t b[8];
    return file.ReadAt(0, b, 8) == 8 && std::memcmp(b, kSignature, 8) == 0;
}

// Owns one spng context and frees it once; copying is deleted so that two owners can never free
// the same context.
struct Context {
    spng_ctx* c;
    explicit Context(int flags) : c(spng_ctx_new(flags)) {
        if (!c) throw std::bad_alloc();
    }
    ~Context() { spng_ctx_free(c); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// The read position that ReadStream advances inside the file; the decoder keeps a pointer to it,
// so it must live as long as the context.
struct Stream {
    const ByteSource* file;
    int64_t at;
};

// The decoder's read callback. A failed read gives an I/O error, and a short read moves the
// position past what did arrive and reports end of file.
int ReadStream(spng_ctx*, void* user, void* to, size_t n) {
    auto* s = static_cast<Stream*>(user);
    const int64_t got = s->file->ReadAt(s->at, to, static_cast<int64_t>(n));
    if (got < 0) return SPNG_IO_ERROR;
    s->at += got;
    return got == static_cast<int64_t>(n) ? 0 : SPNG_IO_EOF;
}

// Turns a decoder code into the message shown to the user; the three end-of-data codes count as
// truncation.
std::string DecodeFailure(int r) {
    // The structure check has seen every chunk whole: data that still ends early is a cut stream.
    if (r == SPNG_IO_EOF || r == SPNG_EIDAT_TOO_SHORT || r == SPNG_EOF)
        return "The PNG file is truncated: its picture data ends before the last pixel.";
    return std::string("The PNG file is damaged: ") + spng_strerror(r) + ".";
}

// Chunks the hide gives back: those this code knows to stay true of pixels changed in their low bits
// and those the format marks safe to copy into an edited picture. Unknown chunks that are not (the
// frames of an animation among them) describe pixels that are no longer there.
bool KeptChunk(const uint8_t* type) {
    // A listed chunk is kept whatever its case bits say.
    static constexpr const char* kKnown[] = {"PLTE", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP",
                                             "mDCv", "cLLi", "tEXt", "zTXt", "iTXt", "bKGD", "hIST", "pHYs",
                                             "sPLT", "eXIf", "tIME", "oFFs", "pCAL", "sCAL"};
    for (const char* known : kKnown)
        if (std::memcmp(type, known, 4) == 0) return true;
    // Bit 5 of the first type letter marks an ancillary chunk, and bit 5 of the last marks it safe
    // to copy. An unknown "prVt" is kept, while "fdAT" is not, because its uppercase 'T' clears
    // the bit.
    const bool ancillary = (type[0] & 0x20) != 0, safeToCopy = (type[3] & 0x20) != 0;
    return ancillary && safeToCopy;
}

// The kept chunks, read byte for byte; the structure check has walked the same chunks already.
bool KeepChunks(const ByteSource& file, PngKept& kept, std::string& error) {
    // Chunks before the first IDAT go to Before and chunks after it go to After, so that the
    // encoder can put each group back on the same side.
    bool afterImage = false;
    for (int64_t at = 8; at + 12 <= file.Size();) {
        uint8_t head[8];
        if (file.ReadAt(at, head, 8) != 8) break;
        // The whole chunk: its data length plus 4 bytes of length, 4 of type and 4 of CRC.
        const int64_t whole = int64_t{Big32(head)} + 12;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            afterImage = true;
        } else if (std::memcmp(head + 4, "IHDR", 4) != 0 && KeptChunk(head + 4)) {
            std::string& to = afterImage ? kept.After : kept.Before;
            const size_t from = to.size();
            // The raw chunk, CRC included, is appended as it is.
            to.resize(from + static_cast<size_t>(whole));
            if (file.ReadAt(at, to.data() + from, whole) != whole) break;
        }
        at += whole;
    }
    // Reached only when the walk stops before finding IEND, either at the end of the file or on a
    // short read.
    error = "The PNG file could not be read again: it ends before its last chunk.";
    return false;
}

// Opens the decoder on a PNG that passed the checks; Decoded here means ready to decode.
PngRead OpenDecoder(const ByteSource& file, Context& ctx, Stream& stream, PngForm& form, spng_ihdr& ihdr,
                    std::string& error) {
    // ExaminePng decides the form; CheckPng runs only for files that carry the signature.
    form = ExaminePng(file);
    if (form == PngForm::NotPng) return PngRead::NotPng;
    if (!CheckPng(file, error)) return PngRead::Failed;
    Header h;
    ReadHeader(file, h);
    if (form == PngForm::Refused) {
        error = h.depth == 16 ? "The PNG file has 16 bits a channel; Quillmark takes PNG pictures of 8 bits a channel "
                                "(save it with 8 bits a channel first)."
                              : "The PNG file's header is damaged (colour type " + std::to_string(h.colour) + ", " +
                                    std::to_string(h.depth) + " bits).";
        return PngRead::Failed;
    }
    // TooManyPixels gives an empty string when the size is accepted.
    if (!(error = TooManyPixels(h.w, h.h)).empty()) return PngRead::Failed;
    // The read starts again at offset 0, since the decoder checks the signature itself.
    stream = Stream{&file, 0};
    spng_set_png_stream(ctx.c, ReadStream, &stream);
    // Ancillary chunks are kept by KeptChunks from the file itself; the decoder's copies stay small.
    spng_set_chunk_limits(ctx.c, static_cast<size_t>(std::min<int64_t>(file.Size(), INT32_MAX)), size_t{64} << 20);
    if (const int r = spng_get_ihdr(ctx.c, &ihdr)) {
        error = DecodeFailure(r);
        return PngRead::Failed;
    }
    return PngRead::Decoded;
}

// Hands every decoded row, top down, in format fmt to take(y, row).
template <class Take> bool DecodeRows(Context& ctx, const spng_ihdr& ihdr, int fmt, Take take, std::string& error) {
    size_t bytes = 0;
    if (int r = spng_decoded_image_size(ctx.c, fmt, &bytes)) {
        error = DecodeFailure(r);
        return false;
    }
    // Every row has the same length: 100×50 pixels in RGBA8 is 20000 bytes, which makes rows of
    // 400.
    const size_t rowBytes = bytes / ihdr.height;
    if (ihdr.interlace_method != 0) {
        // Rows of an interlaced picture come pass by pass: the picture is decoded whole first.
        PixelBytes image(bytes);
        // An interlaced picture is held whole in memory, the full decoded size at once.
        if (int r = spng_decode_image(ctx.c, image.data(), bytes, fmt, 0)) {
            error = DecodeFailure(r);
            return false;
        }
        for (uint32_t y = 0; y < ihdr.height; ++y)
            take(y, image.data() + y * rowBytes);
        return true;
    }
    // Progressive decoding only sets the decoder up; after it, spng_decode_row gives the rows one
    // at a time.
    if (int r = spng_decode_image(ctx.c, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE)) {
        error = DecodeFailure(r);
        return false;
    }
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        const int r = spng_decode_row(ctx.c, row.data(), rowBytes);
        // The decoder may report the end of the image along with the last row; that still counts
        // as success.
        if (r != 0 && !(r == SPNG_EOI && y + 1 == ihdr.height)) {
            error = DecodeFailure(r);
            return false;
        }
        // The row buffer is reused for the next row, so take must copy what it needs before it
        // returns.
        take(y, row.data());
    }
    return true;
}

// One row of R G B (A) bytes, step bytes a pixel, as the canvas's B G R.
void ToBgr(const uint8_t* rgb, size_t step, uint8_t* bgr, int32_t w) {
    // Only the first three bytes of each pixel are read; with step 4 the alpha byte is skipped.
    for (int32_t x = 0; x < w; ++x, rgb += step, bgr += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

// Once write returns false, going stays false, and every later Emit call writes nothing.
void Emit(const std::function<bool(std::string_view)>& write, const uint8_t* data, size_t n, bool& going) {
    for (size_t at = 0; going && at < n; at += kPiece)
        going = write(std::string_view(reinterpret_cast<const char*>(data) + at, std::min(kPiece, n - at)));
}

} // namespace

PngForm ExaminePng(const ByteSource& file) {
    if (!HasSignature(file)) return PngForm::NotPng;
    Header h;
    if (!ReadHeader(file, h)) return PngForm::Refused;
    // Only 8-bit RGB and RGBA are carriers; 16-bit files and any unreadable header fall through to
    // Refused.
    if (h.depth == 8 && (h.colour == kTruecolour || h.colour == kTruecolourAlpha)) return PngForm::Carrier;
    const bool grey = h.colour == 0 && (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8);
    const bool palette = h.colour == 3 && (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8);
    const bool greyAlpha = h.colour == 4 && h.depth == 8;
    // Greyscale with alpha at depth 16, for example, is Refused.
    return grey || palette || greyAlpha ? PngForm::Converted : PngForm::Refused;
}

PngRead DecodePng(const ByteSource& file, CarrierCanvas& canvas, std::string& error) {
    Context ctx(0);
    Stream stream{};
    PngForm form{};
    spng_ihdr ihdr{};
    const PngRead opened = OpenDecoder(file, ctx, stream, form, ihdr, error);
    if (opened != PngRead::Decoded) return opened;
    const bool carrier = form == PngForm::Carrier;
    const bool alpha = carrier && ihdr.color_type == kTruecolourAlpha;
    // The other forms are expanded to RGBA, every form's one output; their alpha goes unblended, as a
    // GIF's transparency does.
    const int fmt = carrier && !alpha ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const size_t step = fmt == SPNG_FMT_RGB8 ? 3 : 4;
    CarrierCanvas out = CarrierCanvas::Unfilled(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height));
    // Only carriers keep their chunks and alpha. A converted picture is written back as plain RGB
    // without them.
    std::shared_ptr<PngKept> kept;
    if (carrier) {
        kept = std::make_shared<PngKept>();
        kept->HasAlpha = alpha;
        if (alpha) kept->Alpha.resize(static_cast<size_t>(out.PixelCount()));
    }
    const auto take = [&](uint32_t y, const uint8_t* row) {
        ToBgr(row, step, out.At(0, static_cast<int32_t>(y)), out.W);
        if (alpha) {
            // The alpha plane is stored row by row, W bytes to a row, so row y begins at y × W.
            uint8_t* a = kept->Alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(out.W);
            for (int32_t x = 0; x < out.W; ++x)
                a[x] = row[4 * x + 3];
        }
    };
    if (!DecodeRows(ctx, ihdr, fmt, take, error)) return PngRead::Failed;
    // The chunks are read only once the pixels have decoded without error.
    if (kept && !KeepChunks(file, *kept, error)) return PngRead::Failed;
    out.Kept = std::move(kept);
    // The caller's canvas is replaced only on success; on failure it is left as it was.
    canvas = std::move(out);
    return PngRead::Decoded;
}

PngRead DecodePngBits(const ByteSource& file, CarrierBits& bits, std::string& error) {
    Context ctx(0);
    Stream stream{};
    PngForm form{};
    spng_ihdr ihdr{};
    const PngRead opened = OpenDecoder(file, ctx, stream, form, ihdr, error);
    if (opened != PngRead::Decoded) return opened;
    // Uses the same choice of format as DecodePng, so both reads see identical BGR bytes.
    const int fmt = form == PngForm::Carrier && ihdr.color_type == kTruecolour ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const size_t step = fmt == SPNG_FMT_RGB8 ? 3 : 4;
    const auto w = static_cast<int32_t>(ihdr.width);
    LowBitPacker packer(bits, w, static_cast<int32_t>(ihdr.height));
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    const auto take = [&](uint32_t, const uint8_t* row) {
        ToBgr(row, step, bgr.data(), w);
        // The packer gets each row in order, top down, as 3 × w bytes of BGR; Finish is called
        // after the last row.
        packer.Append(bgr.data(), bgr.size());
    };
    if (!DecodeRows(ctx, ihdr, fmt, take, error)) return PngRead::Failed;
    packer.Finish();
    return PngRead::Decoded;
}

// Opens the decoder only far enough to read the header; no pixels are decoded.
PngRead ReadPngSize(const ByteSource& file, int32_t& w, int32_t& h, std::string& error) {
    Context ctx(0);
    Stream stream{};
    PngForm form{};
    spng_ihdr ihdr{};
    const PngRead opened = OpenDecoder(file, ctx, stream, form, ihdr, error);
    if (opened != PngRead::Decoded) return opened;
    w = static_cast<int32_t>(ihdr.width);
    h = static_cast<int32_t>(ihdr.height);
    return PngRead::Decoded;
}

void EncodePngInPieces(const CarrierCanvas& canvas, const std::function<bool(std::string_view)>& write) {
    const PngKept* kept = canvas.Kept.get();
    // The alpha plane is written only when it holds exactly one byte for each pixel; otherwise the
    // picture is written as RGB.
    const bool alpha = kept && kept->HasAlpha && kept->Alpha.size() == static_cast<size_t>(canvas.PixelCount());
    Context ctx(SPNG_CTX_ENCODER);
    const auto check = [](int r) {
        if (r != 0 && r != SPNG_EOI) throw std::runtime_error(std::string("PNG encoder: ") + spng_strerror(r));
    };
    check(spng_set_option(ctx.c, SPNG_ENCODE_TO_BUFFER, 1));
    // zlib's fastest level and one filter for every row: see the commit that chose them for the figures.
    check(spng_set_option(ctx.c, SPNG_IMG_COMPRESSION_LEVEL, 1));
    check(spng_set_option(ctx.c, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(canvas.W);
    ihdr.height = static_cast<uint32_t>(canvas.H);
    ihdr.bit_depth = 8;
    ihdr.color_type = alpha ? kTruecolourAlpha : kTruecolour;
    check(spng_set_ihdr(ctx.c, &ihdr));
    // Progressive mode takes rows one at a time through spng_encode_row; finalize closes the file
    // after the last row.
    check(spng_encode_image(ctx.c, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
    const size_t step = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(canvas.W) * step);
    for (int32_t y = 0; y < canvas.H; ++y) {
        const uint8_t* bgr = canvas.At(0, y);
        const uint8_t* a =
            alpha ? kept->Alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(canvas.W) : nullptr;
        uint8_t* out = row.data();
        for (int32_t x = 0; x < canvas.W; ++x, bgr += 3, out += step) {
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            if (alpha) out[3] = a[x];
        }
        check(spng_encode_row(ctx.c, row.data(), row.size()));
    }
    size_t length = 0;
    int r = 0;
    // The encoder's buffer is released with std::free when this scope ends, on a throw as well.
    const std::unique_ptr<uint8_t, decltype(&std::free)> png(
        static_cast<uint8_t*>(spng_get_png_buffer(ctx.c, &length, &r)), &std::free);
    check(r);
    // The encoder's file is the signature, IHDR, the image data and IEND: the kept chunks go around the
    // image data, where the original held them.
    constexpr size_t kHead = 8 + 25, kEnd = 12;
    // IHDR's type lies at offset 12, after the signature and the length field, and IEND's type
    // lies 8 bytes from the end, ahead of its CRC.
    if (!png || length < kHead + kEnd || std::memcmp(png.get() + 12, "IHDR", 4) != 0 ||
        std::memcmp(png.get() + length - 8, "IEND", 4) != 0)
        throw std::runtime_error("PNG encoder: an unexpected file layout");
    bool going = true;
    // For 1000 bytes from the encoder, the order is bytes 0–32, then Before, then bytes 33–987,
    // then After, then the last 12 bytes.
    Emit(write, png.get(), kHead, going);
    if (kept) Emit(write, reinterpret_cast<const uint8_t*>(kept->Before.data()), kept->Before.size(), going);
    Emit(write, png.get() + kHead, length - kHead - kEnd, going);
    if (kept) Emit(write, reinterpret_cast<const uint8_t*>(kept->After.data()), kept->After.size(), going);
    Emit(write, png.get() + length - kEnd, kEnd, going);
}

// Gathers every piece into one string; the writer never asks to stop.
std::string EncodePng(const CarrierCanvas& canvas) {
    std::string out;
    EncodePngInPieces(canvas, [&](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

} // namespace quillmark
