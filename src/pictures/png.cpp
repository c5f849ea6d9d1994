#include "pictures/png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pictures/byte_order.h"

namespace quillmark {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kPiece = size_t{1} << 18;

struct Header {
    uint32_t w = 0, h = 0;
    uint8_t depth = 0, colour = 0;
};

// The signature and the IHDR chunk that must follow it.
bool ReadHeader(const ByteSource& file, Header& h) {
    uint8_t b[29];
    if (file.ReadAt(8, b, sizeof b) != static_cast<int64_t>(sizeof b)) return false;
    if (Be32(b) != 13 || std::memcmp(b + 4, "IHDR", 4) != 0) return false;
    h.w = Be32(b + 8);
    h.h = Be32(b + 12);
    h.depth = b[16];
    h.colour = b[17];
    return true;
}

bool HasSignature(const ByteSource& file) {
    uint8_t b[8];
    return file.ReadAt(0, b, 8) == 8 && std::memcmp(b, kSignature, 8) == 0;
}

struct Context {
    spng_ctx* c;
    explicit Context(int flags) : c(spng_ctx_new(flags)) {
        if (!c) throw std::bad_alloc();
    }
    ~Context() { spng_ctx_free(c); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

struct Stream {
    const ByteSource* file;
    int64_t at;
};

int ReadStream(spng_ctx*, void* user, void* to, size_t n) {
    auto* s = static_cast<Stream*>(user);
    const int64_t got = s->file->ReadAt(s->at, to, static_cast<int64_t>(n));
    if (got < 0) return SPNG_IO_ERROR;
    s->at += got;
    return got == static_cast<int64_t>(n) ? 0 : SPNG_IO_EOF;
}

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
    static constexpr const char* kKnown[] = {"PLTE", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP",
                                             "mDCv", "cLLi", "tEXt", "zTXt", "iTXt", "bKGD", "hIST", "pHYs",
                                             "sPLT", "eXIf", "tIME", "oFFs", "pCAL", "sCAL"};
    for (const char* known : kKnown)
        if (std::memcmp(type, known, 4) == 0) return true;
    const bool ancillary = (type[0] & 0x20) != 0, safeToCopy = (type[3] & 0x20) != 0;
    return ancillary && safeToCopy;
}

// The kept chunks, read byte for byte; the structure check has walked the same chunks already.
bool KeepChunks(const ByteSource& file, PngKept& kept, std::string& error) {
    bool afterImage = false;
    for (int64_t at = 8; at + 12 <= file.Size();) {
        uint8_t head[8];
        if (file.ReadAt(at, head, 8) != 8) break;
        const int64_t whole = int64_t{Be32(head)} + 12;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            afterImage = true;
        } else if (std::memcmp(head + 4, "IHDR", 4) != 0 && KeptChunk(head + 4) &&
                   // The colour key becomes the alpha channel, where a key has no place.
                   !(kept.HasAlpha && std::memcmp(head + 4, "tRNS", 4) == 0)) {
            std::string& to = afterImage ? kept.After : kept.Before;
            const size_t from = to.size();
            to.resize(from + static_cast<size_t>(whole));
            if (file.ReadAt(at, to.data() + from, whole) != whole) break;
            // A damaged chunk is one every reader skips: it is dropped rather than passed on.
            const auto* chunk = reinterpret_cast<const Bytef*>(to.data() + from);
            const uLong crc = crc32(0, chunk + 4, static_cast<uInt>(whole - 8));
            if (crc != Be32(reinterpret_cast<const uint8_t*>(chunk) + whole - 4)) to.resize(from);
        }
        at += whole;
    }
    error = "The PNG file could not be read again: it ends before its last chunk.";
    return false;
}

// Opens the decoder on a PNG that passed the checks; Decoded here means ready to decode.
PngRead OpenDecoder(const ByteSource& file, Context& ctx, Stream& stream, PngForm& form, spng_ihdr& ihdr,
                    std::string& error) {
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
    // Rows of RGBA beside the canvas's own bytes.
    constexpr int64_t kPngBytesPerPixel = 4;
    if (!(error = DecodeRefusal("PNG", h.w, h.h, file.Size(), kPngBytesPerPixel)).empty()) return PngRead::Failed;
    stream = Stream{&file, 0};
    spng_set_png_stream(ctx.c, ReadStream, &stream);
    // Ancillary chunks are kept by KeepChunks from the file itself; the decoder's copies stay small.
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
    const size_t rowBytes = bytes / ihdr.height;
    if (ihdr.interlace_method != 0) {
        // Rows of an interlaced picture come pass by pass: the picture is decoded whole first.
        PixelBytes image(bytes);
        if (int r = spng_decode_image(ctx.c, image.data(), bytes, fmt, SPNG_DECODE_TRNS)) {
            error = DecodeFailure(r);
            return false;
        }
        for (uint32_t y = 0; y < ihdr.height; ++y)
            take(y, image.data() + y * rowBytes);
        return true;
    }
    if (int r = spng_decode_image(ctx.c, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS)) {
        error = DecodeFailure(r);
        return false;
    }
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        const int r = spng_decode_row(ctx.c, row.data(), rowBytes);
        if (r != 0 && !(r == SPNG_EOI && y + 1 == ihdr.height)) {
            error = DecodeFailure(r);
            return false;
        }
        take(y, row.data());
    }
    return true;
}

// One row of R G B (A) bytes, step bytes a pixel, as the canvas's B G R.
void ToBgr(const uint8_t* rgb, size_t step, uint8_t* bgr, int32_t w) {
    for (int32_t x = 0; x < w; ++x, rgb += step, bgr += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

void Emit(const std::function<bool(std::string_view)>& write, const uint8_t* data, size_t n, bool& going) {
    for (size_t at = 0; going && at < n; at += kPiece)
        going = write(std::string_view(reinterpret_cast<const char*>(data) + at, std::min(kPiece, n - at)));
}

void AppendChunk(std::string& to, const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
    uint8_t tail[4];
    PutBe32(tail, static_cast<uint32_t>(crc));
    to.append(reinterpret_cast<const char*>(head), 8);
    if (n > 0) to.append(reinterpret_cast<const char*>(data), n);
    to.append(reinterpret_cast<const char*>(tail), 4);
}

// From this size up the second half of the rows is deflated on another thread.
constexpr int64_t kTwoPartsFromPixels = 1'000'000;

// The file's rows, R G B (A), from the canvas and the kept alpha.
struct RowMaker {
    const CarrierCanvas& canvas;
    const uint8_t* alpha;
    size_t Bytes() const { return static_cast<size_t>(canvas.W) * (alpha ? 4 : 3); }
    void Make(int32_t y, uint8_t* out) const {
        const uint8_t* bgr = canvas.At(0, y);
        const uint8_t* a = alpha ? alpha + static_cast<size_t>(y) * static_cast<size_t>(canvas.W) : nullptr;
        const size_t step = alpha ? 4 : 3;
        for (int32_t x = 0; x < canvas.W; ++x, bgr += 3, out += step) {
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            if (a) out[3] = a[x];
        }
    }
};

// Rows y0 .. y1 - 1, each with the Up filter, as raw deflate data: zlib's fastest level with run-length
// matching only, which on a photograph's filtered rows is both faster and smaller than its default
// matching. A part that is not the last ends on a byte boundary without a final block, so that the parts
// joined are one stream.
struct DeflatedRows {
    std::string out, error;
    uLong adler = adler32(0, nullptr, 0);
    uint64_t length = 0;

    void Deflate(const RowMaker& rows, int32_t y0, int32_t y1, bool last) noexcept {
        try {
            DeflateOrThrow(rows, y0, y1, last);
        } catch (const std::bad_alloc&) {
            error = "not enough memory";
        }
    }

private:
    void DeflateOrThrow(const RowMaker& rows, int32_t y0, int32_t y1, bool last) {
        z_stream z{};
        if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
            error = "zlib could not start";
            return;
        }
        const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
        const size_t n = rows.Bytes();
        std::vector<uint8_t> previous(n, 0), current(n), filtered(n + 1);
        if (y0 > 0) rows.Make(y0 - 1, previous.data());
        std::vector<uint8_t> buffer(kPiece);
        for (int32_t y = y0; y < y1; ++y) {
            rows.Make(y, current.data());
            filtered[0] = 2; // Up
            for (size_t i = 0; i < n; ++i)
                filtered[i + 1] = static_cast<uint8_t>(current[i] - previous[i]);
            adler = adler32(adler, filtered.data(), static_cast<uInt>(filtered.size()));
            length += filtered.size();
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(filtered.size());
            const int flush = y + 1 < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            int r = Z_OK;
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                r = deflate(&z, flush);
                if (r == Z_STREAM_ERROR) {
                    error = "zlib failed";
                    return;
                }
                out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
            } while (flush == Z_FINISH ? r != Z_STREAM_END : z.avail_out == 0);
            current.swap(previous);
        }
    }
};

} // namespace

bool PngHasTransparency(const ByteSource& file) {
    Header h;
    if (!HasSignature(file) || !ReadHeader(file, h)) return false;
    if (h.colour == kPngGreyAlpha || h.colour == kPngTruecolourAlpha) return true;
    uint8_t head[8];
    for (int64_t at = 8; file.ReadAt(at, head, 8) == 8; at += int64_t{Be32(head)} + 12) {
        if (std::memcmp(head + 4, "tRNS", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
    }
    return false;
}

PngForm ExaminePng(const ByteSource& file) {
    if (!HasSignature(file)) return PngForm::NotPng;
    Header h;
    if (!ReadHeader(file, h)) return PngForm::Refused;
    if (h.depth == 8 && (h.colour == kPngTruecolour || h.colour == kPngTruecolourAlpha)) return PngForm::Carrier;
    const bool grey = h.colour == kPngGrey && (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8);
    const bool palette = h.colour == kPngPalette && (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8);
    const bool greyAlpha = h.colour == kPngGreyAlpha && h.depth == 8;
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
    spng_trns trns{};
    const bool keyed = spng_get_trns(ctx.c, &trns) == 0;
    // An RGB carrier's colour key (tRNS) is kept as the alpha channel it stands for: the changed low bits
    // would otherwise make its transparent pixels opaque and others transparent.
    const bool alpha = carrier && (ihdr.color_type == kPngTruecolourAlpha || keyed);
    // The other forms are expanded to RGBA, every form's one output; a PNG copy keeps their transparency.
    const int fmt = carrier && !alpha ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const size_t step = fmt == SPNG_FMT_RGB8 ? 3 : 4;
    CarrierCanvas out = CarrierCanvas::Unfilled(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height));
    auto kept = std::make_shared<PngKept>();
    kept->HasAlpha = fmt == SPNG_FMT_RGBA8;
    if (kept->HasAlpha) kept->Alpha.resize(static_cast<size_t>(out.PixelCount()));
    bool seeThrough = false;
    const auto take = [&](uint32_t y, const uint8_t* row) {
        ToBgr(row, step, out.At(0, static_cast<int32_t>(y)), out.W);
        if (kept->HasAlpha) {
            uint8_t* a = kept->Alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(out.W);
            for (int32_t x = 0; x < out.W; ++x) {
                a[x] = row[4 * x + 3];
                seeThrough |= a[x] != 255;
            }
        }
    };
    if (!DecodeRows(ctx, ihdr, fmt, take, error)) return PngRead::Failed;
    if (carrier) {
        if (!KeepChunks(file, *kept, error)) return PngRead::Failed;
        out.Kept = std::move(kept);
    } else if (seeThrough) {
        // A converted picture's copy takes its transparency alone: its chunks describe another form.
        out.Kept = std::move(kept);
    }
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
    const int fmt = form == PngForm::Carrier && ihdr.color_type == kPngTruecolour ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const size_t step = fmt == SPNG_FMT_RGB8 ? 3 : 4;
    const auto w = static_cast<int32_t>(ihdr.width);
    LowBitPacker packer(bits, w, static_cast<int32_t>(ihdr.height));
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    const auto take = [&](uint32_t, const uint8_t* row) {
        ToBgr(row, step, bgr.data(), w);
        packer.Append(bgr.data(), bgr.size());
    };
    if (!DecodeRows(ctx, ihdr, fmt, take, error)) return PngRead::Failed;
    packer.Finish();
    return PngRead::Decoded;
}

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
    const bool alpha = kept && kept->HasAlpha && kept->Alpha.size() == static_cast<size_t>(canvas.PixelCount());
    const RowMaker rows{canvas, alpha ? kept->Alpha.data() : nullptr};
    // A large picture is deflated in two halves at once, the second on another thread.
    const int32_t middle = canvas.PixelCount() >= kTwoPartsFromPixels ? canvas.H / 2 : canvas.H;
    DeflatedRows first, second;
    std::thread helper;
    if (middle < canvas.H)
        helper = std::thread([&] { first.Deflate(rows, 0, middle, false); });
    else
        first.Deflate(rows, 0, middle, true);
    if (middle < canvas.H) second.Deflate(rows, middle, canvas.H, true);
    if (helper.joinable()) helper.join();
    if (!first.error.empty() || !second.error.empty())
        throw std::runtime_error("PNG encoder: " + (first.error.empty() ? second.error : first.error));

    bool going = true;
    std::string piece(reinterpret_cast<const char*>(kSignature), 8);
    uint8_t header[13] = {};
    PutBe32(header, static_cast<uint32_t>(canvas.W));
    PutBe32(header + 4, static_cast<uint32_t>(canvas.H));
    header[8] = 8;
    header[9] = alpha ? kPngTruecolourAlpha : kPngTruecolour;
    AppendChunk(piece, "IHDR", header, sizeof header);
    if (kept) piece += kept->Before;
    // zlib's header for its fastest level; the checksum of the whole is made from the halves' own.
    const uint8_t zlibHead[2] = {0x78, 0x01};
    uint8_t zlibTail[4];
    PutBe32(zlibTail, static_cast<uint32_t>(middle < canvas.H ? adler32_combine(first.adler, second.adler,
                                                                                static_cast<z_off_t>(second.length))
                                                              : first.adler));
    AppendChunk(piece, "IDAT", zlibHead, 2);
    for (const std::string* part : {&first.out, &second.out})
        for (size_t at = 0; at < part->size(); at += kPiece) {
            AppendChunk(piece, "IDAT", reinterpret_cast<const uint8_t*>(part->data()) + at,
                        std::min(kPiece, part->size() - at));
            Emit(write, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), going);
            piece.clear();
        }
    AppendChunk(piece, "IDAT", zlibTail, 4);
    if (kept) piece += kept->After;
    AppendChunk(piece, "IEND", nullptr, 0);
    Emit(write, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), going);
}

} // namespace quillmark
