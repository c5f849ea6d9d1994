// Picture decoding: hand-written BMP files of every depth and row order, GIF palettes, JPEG, the BMP
// writer read back, and files that must be refused.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "image_files.h"
#include "pictures/bmp.h"
#include "pictures/picture_checks.h"
#include "pictures/second_core.h"
#include "platform/image_qt.h"
#include "support/picture_files.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

enum class Layout { Plain, Masks, AlphaV5 };

struct BmpCase {
    int bpp;
    bool topDown;
    Layout layout;
    std::string Name() const {
        const char* kind = layout == Layout::Plain ? "BI_RGB" : layout == Layout::Masks ? "BI_BITFIELDS" : "V5 alpha";
        return std::to_string(bpp) + "-bit " + kind + (topDown ? " top-down" : " bottom-up");
    }
};

// 5 x 3: no row of any depth fills whole 4-byte units, so every row is padded.
constexpr int kW = 5, kH = 3;

uint32_t PaletteColour(int i) { // 0xRRGGBB
    return static_cast<uint32_t>(((i * 37 + 5) & 0xFF) << 16 | ((255 - i * 11) & 0xFF) << 8 | ((i * i + 3) & 0xFF));
}
int PaletteIndex(int x, int y, int n) {
    return (x * 3 + y * 5 + 1) % n;
}
uint32_t DirectColour(int x, int y) {
    return static_cast<uint32_t>((x * 50 + 1) << 16 | (y * 80 + 3) << 8 | ((x * y * 17 + 200) & 0xFF));
}
uint8_t Alpha(int x, int y) {
    static const uint8_t a[] = {0, 1, 127, 128, 254, 255};
    return a[(x + y * kW) % 6];
}

// The file, and the canvas it must decode to.
std::string MakeBmp(const BmpCase& c, CarrierCanvas& expected) {
    const int colours = c.bpp <= 8 ? 1 << c.bpp : 0;
    const uint32_t headerSize = c.layout == Layout::AlphaV5 ? 124 : 40;
    const uint32_t maskBytes = c.layout == Layout::Masks ? 12 : 0;
    const uint32_t offset = 14 + headerSize + maskBytes + 4 * colours;
    const int stride = (kW * c.bpp + 31) / 32 * 4;

    std::string f = "BM";
    Put32(f, offset + static_cast<uint32_t>(stride * kH));
    Put32(f, 0);
    Put32(f, offset);
    Put32(f, headerSize);
    Put32(f, kW);
    Put32(f, static_cast<uint32_t>(c.topDown ? -kH : kH));
    Put16(f, 1);
    Put16(f, static_cast<uint32_t>(c.bpp));
    Put32(f, c.layout == Layout::Plain ? 0 : 3); // BI_RGB or BI_BITFIELDS
    Put32(f, static_cast<uint32_t>(stride * kH));
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, static_cast<uint32_t>(colours));
    Put32(f, 0);
    if (c.layout == Layout::AlphaV5) {
        Put32(f, 0x00FF0000);
        Put32(f, 0x0000FF00);
        Put32(f, 0x000000FF);
        Put32(f, 0xFF000000);
        Put32(f, 0x73524742); // 'sRGB'
        f.append(124 - 60, '\0');
    }
    if (c.layout == Layout::Masks) { // channels in the reverse of the usual order
        Put32(f, 0x000000FF);
        Put32(f, 0x0000FF00);
        Put32(f, 0x00FF0000);
    }
    for (int i = 0; i < colours; ++i)
        Put32(f, PaletteColour(i));

    expected = CarrierCanvas(kW, kH);
    for (int row = 0; row < kH; ++row) {
        const int y = c.topDown ? row : kH - 1 - row;
        std::string line(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < kW; ++x) {
            uint32_t rgb;
            if (colours > 0) {
                const int i = PaletteIndex(x, y, colours);
                rgb = PaletteColour(i);
                const int bit = x * c.bpp;
                line[bit / 8] = static_cast<char>(line[bit / 8] | i << (8 - c.bpp - bit % 8));
            } else {
                rgb = DirectColour(x, y);
                const auto r = static_cast<char>(rgb >> 16), g = static_cast<char>(rgb >> 8),
                           b = static_cast<char>(rgb);
                char* p = line.data() + x * c.bpp / 8;
                if (c.bpp == 24) {
                    p[0] = b, p[1] = g, p[2] = r;
                } else if (c.layout == Layout::Masks) {
                    p[0] = r, p[1] = g, p[2] = b, p[3] = static_cast<char>(0xA5); // unmasked byte
                } else {
                    p[0] = b, p[1] = g, p[2] = r;
                    p[3] = static_cast<char>(c.layout == Layout::AlphaV5 ? Alpha(x, y) : 0x5A);
                }
            }
            expected.SetPixel(x, y, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                              static_cast<uint8_t>(rgb));
        }
        f += line;
    }
    return f;
}

void ExpectSameCanvas(const CarrierCanvas& got, const CarrierCanvas& want) {
    ASSERT_EQ(got.W, want.W);
    ASSERT_EQ(got.H, want.H);
    for (int y = 0; y < want.H; ++y)
        for (int x = 0; x < want.W; ++x)
            EXPECT_EQ(got.GetPixel(x, y), want.GetPixel(x, y)) << "pixel " << x << "," << y;
}

} // namespace

TEST(ImageCodec, HandWrittenBitmapsDecodeExactly) {
    std::vector<BmpCase> cases;
    for (bool topDown : {false, true}) {
        for (int bpp : {1, 4, 8, 24, 32})
            cases.push_back({bpp, topDown, Layout::Plain});
        cases.push_back({32, topDown, Layout::Masks});
        cases.push_back({32, topDown, Layout::AlphaV5});
    }
    TempDir d;
    QtImageCodec codec;
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.Name());
        CarrierCanvas expected;
        const std::string path = d / "picture.bmp";
        WriteBytes(path, MakeBmp(c, expected));
        CarrierCanvas got;
        std::string error;
        ASSERT_TRUE(codec.DecodeImage(path, got, error)) << error;
        ExpectSameCanvas(got, expected);
    }
}

TEST(ImageCodec, GifDecodesToItsPaletteColours) {
    TempDir d;
    QtImageCodec codec;
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{40, 30}}) { // the larger one spans several clear codes
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const CarrierCanvas shown = SaveGif(w, h, d / "picture.gif");
        CarrierCanvas got;
        std::string error;
        ASSERT_TRUE(codec.DecodeImage(d / "picture.gif", got, error)) << error;
        ExpectSameCanvas(got, shown);
    }
}

TEST(ImageCodec, JpegKeepsItsStoredPixelGrid) {
    TempDir d;
    const std::string path = d / "photo.jpg";
    SaveJpeg(PatternCanvas(37, 21), path);
    // An EXIF orientation of 6 (turn 90 degrees) must not turn the grid the pixels are hidden in.
    std::string jpeg = ReadBytes(path);
    ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    const std::string exif("\xFF\xE1\x00\x22"
                           "Exif\0\0"
                           "II*\0\x08\0\0\0"
                           "\x01\0"
                           "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
                           "\0\0\0\0",
                           36);
    WriteBytes(d / "turned.jpg", jpeg.substr(0, 2) + exif + jpeg.substr(2));
    QImageReader turned(QString::fromStdString(d / "turned.jpg"));
    ASSERT_EQ(turned.transformation(), QImageIOHandler::TransformationRotate90); // the fixture says "turn"
    QtImageCodec codec;
    for (const char* name : {"photo.jpg", "turned.jpg"}) {
        SCOPED_TRACE(name);
        CarrierCanvas got;
        std::string error;
        ASSERT_TRUE(codec.DecodeImage(d / name, got, error)) << error;
        EXPECT_EQ(got.W, 37);
        EXPECT_EQ(got.H, 21);
    }
}

TEST(ImageCodec, WrittenBitmapsReadBackExactly) {
    TempDir d;
    QtImageCodec codec;
    std::mt19937 rng(7);
    for (int w : {1, 2, 3, 5, 6, 7, 33, 64, 130}) { // padded and unpadded rows
        for (int h : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            CarrierCanvas c(w, h);
            for (auto& v : c.Bgr)
                v = static_cast<uint8_t>(rng());
            const std::string file = EncodeBitmap(c);
            EXPECT_EQ(file.size(), 54 + static_cast<size_t>((w * 3 + 3) / 4 * 4 * h));
            WriteBytes(d / "out.bmp", file);
            CarrierCanvas got;
            std::string error;
            ASSERT_TRUE(codec.DecodeImage(d / "out.bmp", got, error)) << error;
            ExpectSameCanvas(got, c);
        }
    }
}

TEST(ImageCodec, PiecesMadeOnASecondCoreGiveTheSameFile) {
    // Several pieces of a quarter megabyte, one, and none; and a writer that stops after the first.
    std::mt19937 rng(5);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{700, 400}, {1921, 97}, {5, 3}, {4, 0}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        CarrierCanvas c(w, h);
        for (auto& v : c.Bgr)
            v = static_cast<uint8_t>(rng());
        const std::string whole = EncodeBitmap(c);
        SecondCore core;
        for (const size_t stopAfter : {SIZE_MAX, size_t{1}}) {
            std::string got;
            size_t pieces = 0;
            EncodeBitmapInPieces(
                c,
                [&](std::string_view piece) {
                    got.append(piece);
                    return ++pieces < stopAfter;
                },
                &core);
            if (stopAfter == SIZE_MAX)
                EXPECT_TRUE(got == whole);
            else
                EXPECT_TRUE(whole.starts_with(got) && pieces == 1);
        }
    }
}

TEST(ImageCodec, UnusableFilesAreRefusedWithAReason) {
    TempDir d;
    const std::string bmp = EncodeBitmap(PatternCanvas(5, 3));
    std::string hugeBmp = bmp.substr(0, 54); // a header promising 100000 x 100000 pixels
    hugeBmp[18] = '\xA0', hugeBmp[19] = '\x86', hugeBmp[20] = '\x01', hugeBmp[21] = '\0';
    hugeBmp[22] = '\xA0', hugeBmp[23] = '\x86', hugeBmp[24] = '\x01', hugeBmp[25] = '\0';
    // Qt refuses such a BMP header itself; a GIF screen of 65535 x 65535 reaches the codec's own limit.
    const std::string hugeGif("GIF89a\xFF\xFF\xFF\xFF\0\0\0"
                              ",\0\0\0\0\xFF\xFF\xFF\xFF\0\x08\x01\0\0;",
                              26);
    QImage ppm(4, 4, QImage::Format_RGB32);
    ppm.fill(Qt::red);
    ASSERT_TRUE(ppm.save(QString::fromStdString(d / "real.ppm"), "PPM"));
    const std::string ppmBytes = ReadBytes(d / "real.ppm");

    struct Case {
        const char* name;
        std::optional<std::string> contents; // nullopt = no such file
        std::string error;                   // "" = any of the stated reasons
    } cases[] = {
        {"text.bmp", std::string("This is a plain text file, not a picture.\n"), ""},
        {"empty.bmp", std::string(), ""},
        {"missing.bmp", std::nullopt, "The file does not exist."},
        {"picture.ppm", ppmBytes,
         "The file is a PPM image; only BMP, JPEG, GIF, PNG, WebP, HEIC and TIFF images can be used."},
        {"ppm-named.bmp", ppmBytes, ""},
        {"huge.bmp", hugeBmp, ""},
        {"huge.gif", hugeGif, "The image is too large to decode (65535 x 65535 pixels)."},
    };
    QtImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.contents) WriteBytes(d / c.name, *c.contents);
        CarrierCanvas got;
        std::string error;
        EXPECT_FALSE(codec.DecodeImage(d / c.name, got, error)) << got.W << "x" << got.H;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        } else {
            const bool stated = error == "The file is not a BMP, JPEG, GIF, PNG, WebP, HEIC or TIFF image." ||
                                error.starts_with("The file is a ") || error.find("truncated") != std::string::npos ||
                                (error.starts_with("The image could not be decoded: ") && error.size() > 34);
            EXPECT_TRUE(stated) << error;
        }
    }
}

// A read takes only the low bits; for a plain bitmap they come from the file without the picture. They
// must be those of the decoded picture for every row order, every padding, rows that end inside a byte
// of the plane, and a picture larger than one read; a cut file is refused as the full decode refuses it.
TEST(ImageCodec, LowBitsAreThoseOfTheDecodedPicture) {
    TempDir d;
    QtImageCodec codec;
    struct Case {
        int w, h;
        bool topDown;
    } cases[] = {{1, 1, false},
                 {1, 9, true},
                 {2, 5, false},
                 {3, 4, true},
                 {5, 3, false},
                 {7, 6, true},
                 {700, 200, false},
                 {700, 200, true},
                 // Tall enough for several calls of the decoder's row reads: padded rows go 512 to a
                 // call, unpadded ones 1024, and the file's last row may lack its padding.
                 {1, 1100, false},
                 {1, 1100, true},
                 {4, 1100, true},
                 {4, 2100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << (c.topDown ? " top-down" : " bottom-up"));
        CarrierCanvas picture = CarrierCanvas::Unfilled(c.w, c.h);
        std::mt19937 rng(static_cast<unsigned>(c.w * 31 + c.h));
        for (auto& b : picture.Bgr)
            b = static_cast<uint8_t>(rng());
        std::string file = EncodeBitmap(picture);
        if (c.topDown) { // the same rows in the other order, with a negative height
            const size_t stride = (static_cast<size_t>(c.w) * 3 + 3) / 4 * 4;
            std::string rows;
            for (int r = c.h - 1; r >= 0; --r)
                rows += file.substr(54 + static_cast<size_t>(r) * stride, stride);
            file = file.substr(0, 54) + rows;
            const uint32_t height = static_cast<uint32_t>(-c.h);
            for (int k = 0; k < 4; ++k)
                file[22 + k] = static_cast<char>(height >> (8 * k));
        }
        const std::string path = d / "carrier.bmp";
        WriteBytes(path, file);
        CarrierCanvas decoded;
        CarrierBits want, got;
        std::string error;
        ASSERT_TRUE(codec.DecodeImage(path, decoded, error)) << error;
        ExpectSameCanvas(decoded, picture);
        PullLowBits(decoded, want);
        ASSERT_TRUE(codec.DecodeImageBits(path, got, error)) << error;
        EXPECT_EQ(std::tuple(got.W, got.H), std::tuple(c.w, c.h));
        EXPECT_TRUE(got.LowBits == want.LowBits);

        WriteBytes(path, file.substr(0, file.size() - 5));
        EXPECT_FALSE(codec.DecodeImageBits(path, got, error));
        EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    }
    // Other forms go through the whole decode.
    SaveGif(40, 30, d / "picture.gif");
    CarrierCanvas decoded;
    CarrierBits want, got;
    std::string error;
    ASSERT_TRUE(codec.DecodeImage(d / "picture.gif", decoded, error)) << error;
    PullLowBits(decoded, want);
    ASSERT_TRUE(codec.DecodeImageBits(d / "picture.gif", got, error)) << error;
    EXPECT_TRUE(got.LowBits == want.LowBits);
}

// Qt's readers fill in what a file cut short lacks; hiding in such a carrier would save the damage whole.
TEST(ImageCodec, TruncatedFilesAreRefused) {
    TempDir d;
    SaveJpeg(PatternCanvas(40, 30), d / "whole.jpg");
    SaveGif(40, 30, d / "whole.gif");
    const std::string bmp = EncodeBitmap(PatternCanvas(5, 3)), jpg = ReadBytes(d / "whole.jpg"),
                      gif = ReadBytes(d / "whole.gif");
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        {"cut.bmp", bmp.substr(0, 54 + 20)},         // one and a quarter of three rows
        {"cut.jpg", jpg.substr(0, jpg.size() - 60)}, // inside the scan data
        {"cut.gif", gif.substr(0, gif.size() / 2)},
    };
    QtImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(d / c.name, c.contents);
        CarrierCanvas got;
        std::string error;
        EXPECT_FALSE(codec.DecodeImage(d / c.name, got, error)) << got.W << "x" << got.H;
        EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    }
}

namespace {

// An 8-bit run-length bitmap of w x h: every row one run per 255 pixels, an end-of-line mark after it,
// and the end-of-bitmap mark last. Colour 1 of the palette is used throughout.
std::string MakeRle8(int w, int h) {
    std::string runs;
    for (int y = 0; y < h; ++y) {
        for (int left = w; left > 0; left -= 255) {
            runs += static_cast<char>(std::min(left, 255));
            runs += '\x01';
        }
        runs += std::string("\0\0", 2);
    }
    runs += std::string("\0\x01", 2);
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::string f = "BM";
    Put32(f, offset + static_cast<uint32_t>(runs.size()));
    Put32(f, 0);
    Put32(f, offset);
    Put32(f, 40);
    Put32(f, static_cast<uint32_t>(w));
    Put32(f, static_cast<uint32_t>(h));
    Put16(f, 1);
    Put16(f, 8);
    Put32(f, 1); // BI_RLE8
    Put32(f, static_cast<uint32_t>(runs.size()));
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, 256);
    Put32(f, 0);
    for (int i = 0; i < 256; ++i)
        Put32(f, i == 1 ? 0x00336699 : 0);
    return f + runs;
}

void SetU16(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

} // namespace

// Small files that claim far more pixels than their bytes can describe are refused before the decoder
// takes the memory; files cut short are refused as truncated even when their last byte is put back;
// complete files keep decoding, with whatever follows a complete GIF ignored.
TEST(ImageCodec, DeclaredSizesMustFitTheFile) {
    TempDir d;
    SaveJpeg(PatternCanvas(64, 48), d / "small.jpg");
    const std::string jpg = ReadBytes(d / "small.jpg");
    std::string bigJpg = jpg; // the frame header patched to 23000 x 23000
    const size_t sof = bigJpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bigJpg[sof + 5] = '\x59', bigJpg[sof + 6] = '\xD8', bigJpg[sof + 7] = '\x59', bigJpg[sof + 8] = '\xD8';

    const std::string rle = MakeRle8(300, 40);
    std::string wideRle = rle; // width patched to 20000: 800,000 pixels from about 300 bytes of runs
    SetU16(wideRle, 18, 20000);
    const std::string cutRle = rle.substr(0, rle.size() - 100);

    // 32 bits a pixel, 2,000,000,000 pixels on each side: the rows alone would need 1.6e19 bytes.
    std::string vastBmp = EncodeBitmap(PatternCanvas(5, 3));
    for (int k = 0; k < 4; ++k)
        vastBmp[18 + k] = vastBmp[22 + k] = static_cast<char>(2000000000u >> (8 * k));
    SetU16(vastBmp, 28, 32);

    const CarrierCanvas gifPixels = SaveGif(40, 30, d / "whole.gif");
    const std::string gif = ReadBytes(d / "whole.gif");
    std::string bigScreenGif = gif; // logical screen 16000 x 16000 around the 40 x 30 image
    SetU16(bigScreenGif, 6, 16000);
    SetU16(bigScreenGif, 8, 16000);
    const std::string cutGif = gif.substr(0, gif.size() * 2 / 3) + ";";
    // Cut right after a whole sub-block: the trailer put back reads as the next block's length.
    const size_t blockEnd = 13 + 768 + 10 + 1 + 256;
    std::string interlacedCut = gif.substr(0, gif.size() / 2) + ";";
    interlacedCut[13 + 768 + 9] = '\x40'; // the image's rows stored interlaced
    const std::string cutGifAtBlock = gif.substr(0, blockEnd) + ";";
    ASSERT_LT(blockEnd, gif.size() - 10);

    struct Case {
        const char* name;
        std::string contents;
        std::string error; // "" = decodes
    } cases[] = {
        {"huge.jpg", bigJpg, "The JPEG file claims 23000 x 23000 pixels, more than its "},
        {"wide-rle8.bmp", wideRle, "The bitmap file claims 20000 x 40 pixels, more than its "},
        {"vast.bmp", vastBmp,
         "The bitmap file is truncated: it holds 102 bytes, its header announces 16000000000000000054."},
        {"cut-rle8.bmp", cutRle, "The bitmap file is truncated: its run-length data ends before the last pixel."},
        {"big-screen.gif", bigScreenGif, "The GIF file claims 16000 x 16000 pixels, more than its "},
        {"cut.gif", cutGif, "The GIF file is truncated: its picture data ends before the last pixel."},
        {"cut-interlaced.gif", interlacedCut,
         "The GIF file is truncated: its picture data ends before the last pixel."},
        {"cut-at-block.gif", cutGifAtBlock, "The GIF file is truncated: its picture data ends before the last pixel."},
        {"small.jpg", jpg, ""},
        {"rle8.bmp", rle, ""},
        {"trailing.gif", gif + std::string(5000, '\x5A'), ""},
    };
    QtImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(d / c.name, c.contents);
        CarrierCanvas got;
        std::string error;
        const bool decoded = codec.DecodeImage(d / c.name, got, error);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << error;
        } else {
            EXPECT_FALSE(decoded) << got.W << "x" << got.H;
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        }
    }
    CarrierCanvas got;
    std::string error;
    ASSERT_TRUE(codec.DecodeImage(d / "trailing.gif", got, error)) << error;
    ExpectSameCanvas(got, gifPixels);
    ASSERT_TRUE(codec.DecodeImage(d / "rle8.bmp", got, error)) << error;
    EXPECT_EQ(got.GetPixel(299, 39), 0x996633u);
}

// Only regular files are read as carriers: a FIFO would block, a folder or device is no picture.
TEST(ImageCodec, OnlyRegularFilesAreRead) {
    TempDir d;
    ASSERT_EQ(::mkfifo((d / "pipe.bmp").c_str(), 0600), 0);
    std::filesystem::create_directory(d / "folder.bmp");
    QtImageCodec codec;
    for (const char* name : {"pipe.bmp", "folder.bmp"}) {
        SCOPED_TRACE(name);
        CarrierCanvas got;
        std::string error;
        EXPECT_FALSE(codec.DecodeImage(d / name, got, error));
        EXPECT_TRUE(error.starts_with("The file is not a regular file") || error.starts_with("The path names a folder"))
            << error;
        QImage img;
        EXPECT_FALSE(QtImageCodec::ReadImage(d / name, img, error));
    }
}

// A colour JPEG is decoded straight into the canvas's memory and packed there: every pixel must be
// what Qt's own reader gives.
TEST(ImageCodec, JpegPixelsAreTheDecodersExactly) {
    TempDir d;
    QtImageCodec codec;
    for (const auto& [w, h] : {std::pair{1, 1}, {37, 21}, {64, 48}, {301, 7}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string path = d / "photo.jpg";
        SaveJpeg(PatternCanvas(w, h), path);
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(false);
        const QImage expected = reader.read().convertToFormat(QImage::Format_RGB32);
        CarrierCanvas got;
        std::string error;
        ASSERT_TRUE(codec.DecodeImage(path, got, error)) << error;
        ASSERT_EQ(got.W, w);
        ASSERT_EQ(got.H, h);
        ASSERT_EQ(got.Bgr.size(), static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb e = expected.pixel(x, y);
                ASSERT_EQ(got.GetPixel(x, y), static_cast<uint32_t>(qRed(e) | qGreen(e) << 8 | qBlue(e) << 16))
                    << x << "," << y;
            }
    }
}

// The decode's own limits: the pixel count, the pixels a file of its size plausibly holds (from 2^24
// pixels on), and half the memory available.
TEST(ImageCodec, DecodeRefusalWeighsPixelsBytesAndMemory) {
    constexpr int64_t kGiB = int64_t{1} << 30;
    struct Case {
        int64_t w, h, bytes, available;
        const char* refusal; // the start of the message, "" when decoded
    } const cases[] = {
        {4000, 3000, 4'000'000, 16 * kGiB, ""}, // a camera's JPEG
        {4096, 4096, 100, 16 * kGiB, ""},       // 2^24 pixels: too few to be weighed
        {4097, 4096, 262'208, 16 * kGiB, ""},   // just enough bytes
        {4097, 4096, 262'207, 16 * kGiB, "The PNG file claims 4,097 x 4,096 pixels in 262,207 bytes"},
        {14000, 14000, 34, 16 * kGiB, "The PNG file claims 14,000 x 14,000 pixels in 34 bytes"},
        {16000, 12500, 60'000'000, 16 * kGiB, ""}, // 200 megapixels, a real photo's size
        {20000, 10001, 900'000'000, 16 * kGiB, "The image has 20,000 x 10,001 pixels, more than the 200"},
        {4000, 3000, 4'000'000, 100'000'000, "Decoding the picture of 4,000 x 3,000 pixels takes about 92 MB"},
        {4000, 3000, 4'000'000, -1, ""}, // memory unknown: not weighed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " in " + std::to_string(c.bytes));
        const std::string refusal = DecodeRefusal("PNG", c.w, c.h, c.bytes, 8, c.available);
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
        }
    }
}

// Flat pictures of 20 megapixels in a few kilobytes, each form as its usual writer makes it, are refused
// from their header before a pixel is decoded; just below the weighed size a flat picture still decodes.
TEST(ImageCodec, PicturesOfManyPixelsInFewBytesAreRefusedBeforeDecoding) {
    TempDir d;
    QImage flat(5000, 4000, QImage::Format_RGB32);
    flat.fill(QColor(20, 40, 60));
    struct Case {
        const char* file;
        const char* format;
        int quality;
        const char* kind;
    } const cases[] = {
        {"flat.png", "PNG", -1, "PNG"},
        {"flat.webp", "WEBP", 100, "WebP"}, // quality 100 is lossless
        {"flat.tiff", "TIFF", -1, "TIFF"},
        {"flat.jpg", "JPEG", 5, "JPEG"}, // progressive: runs of empty blocks cost almost nothing
    };
    QtImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = d / c.file;
        QImageWriter writer(QString::fromStdString(path), c.format);
        writer.setQuality(c.quality);
        if (std::string(c.format) == "TIFF") writer.setCompression(1); // LZW
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(flat)) << writer.errorString().toStdString();
        CarrierCanvas canvas;
        std::string error;
        EXPECT_FALSE(codec.DecodeImage(path, canvas, error));
        EXPECT_EQ(error.rfind(std::string("The ") + c.kind + " file claims 5,000 x 4,000 pixels in ", 0), 0u) << error;
        EXPECT_EQ(canvas.W, 0);
    }
    const std::string below = d / "below.png";
    ASSERT_TRUE(flat.copy(0, 0, 4096, 4096).save(QString::fromStdString(below), "PNG"));
    CarrierCanvas canvas;
    std::string error;
    EXPECT_TRUE(codec.DecodeImage(below, canvas, error)) << error;
    EXPECT_EQ(canvas.W, 4096);
}
