// The picture forms a carrier can come in, through the command-line tool and the codec: which are
// carried in place, which become a twin and in which form, which are refused and with what message,
// and what a PNG carrier keeps besides its pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cli_run.h"
#include "image_files.h"
#include "pictures/png.h"
#include "platform/image_qt.h"
#include "support/picture_files.h"

using namespace quillmark;
using namespace quillmark::testing;
namespace fs = std::filesystem;

namespace {

const std::string kPass = "Tulip garden 42\n";
const std::string kText = "Under the third stone\n";

// A picture with every channel value in play, partly transparent where it has alpha.
QImage Pattern(int w, int h, QImage::Format format) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 7 + y * 3) & 255, (x * 5 + y * 11) & 255, (x ^ y) & 255, (x * 9 + y) & 255));
    return img.convertToFormat(format);
}

uint32_t Big32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

std::string Chunk(const std::string& type, const std::string& data) {
    std::string c;
    for (int k = 3; k >= 0; --k)
        c += static_cast<char>(data.size() >> (8 * k));
    c += type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
    for (int k = 3; k >= 0; --k)
        c += static_cast<char>(crc >> (8 * k));
    return c;
}

// The chunks of a PNG file, whole, in order.
std::vector<std::string> Chunks(const std::string& png) {
    std::vector<std::string> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t whole = Big32(png, at) + 12;
        out.push_back(png.substr(at, whole));
        at += whole;
    }
    return out;
}

std::string TypeOf(const std::string& chunk) {
    return chunk.substr(4, 4);
}

// Qt's PNG with chunks of our own put in: before the image data a text, a physical size and an unknown
// chunk that is safe to copy; after it a time and an unknown chunk that is not safe to copy.
std::string PngWithChunks(const QImage& img, const std::string& path) {
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    const std::string plain = ReadBytes(path);
    std::string out = plain.substr(0, 8);
    for (const std::string& c : Chunks(plain)) {
        const std::string type = TypeOf(c);
        if (type == "IDAT" && !Has(out, "teSt"))
            out += Chunk("tEXt", std::string("Comment\0kept as it was", 22)) +
                   Chunk("pHYs", std::string("\0\0\x0e\xc4\0\0\x0e\xc4\x01", 9)) + Chunk("teSt", "safe");
        if (type == "IEND") out += Chunk("tIME", std::string("\x07\xea\x0c\x0e\x01\x02\x03", 7)) + Chunk("unSF", "x");
        if (type != "tEXt" && type != "pHYs" && type != "tIME") out += c;
    }
    WriteBytes(path, out);
    return out;
}

class Forms : public ::testing::Test {
protected:
    TempDir d;
    void SetUp() override {
        WriteBytes(d / "pass.txt", kPass);
        WriteBytes(d / "text.txt", kText);
    }
    Result Hide(const std::string& carrier, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"hide",        carrier, "--text-file", d / "text.txt", "--passphrase-file",
                                      d / "pass.txt"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(args);
    }
    Result Read(const std::string& carrier) { return RunCli({"read", carrier, "--passphrase-file", d / "pass.txt"}); }
};

} // namespace

// Every form through hide, read and erase: where the data goes, in which form, and what is said.
TEST_F(Forms, EachFormIsCarriedConvertedOrRefused) {
    const QImage rgb = Pattern(64, 48, QImage::Format_RGB32);
    const QImage grey = Pattern(64, 48, QImage::Format_Grayscale8);
    const QImage palette = Pattern(64, 48, QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
    const QImage deep = Pattern(64, 48, QImage::Format_RGBA64);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::vector<std::string> options;
        const char* saved;   // the carrier after a hide, "" when refused
        const char* message; // part of what the hide says (a converted carrier: where its copy went)
    } const cases[] = {
        {"bitmap.bmp", [&](const std::string& p) { SaveBmp(PatternCanvas(64, 48), p); }, {}, "bitmap.bmp", "Saved "},
        {"rgb.png", [&](const std::string& p) { rgb.save(QString::fromStdString(p), "PNG"); }, {}, "rgb.png", "Saved "},
        {"rgba.png",
         [&](const std::string& p) { Pattern(64, 48, QImage::Format_ARGB32).save(QString::fromStdString(p)); },
         {},
         "rgba.png",
         "Saved "},
        {"palette.png",
         [&](const std::string& p) { palette.save(QString::fromStdString(p), "PNG"); },
         {},
         "palette.bmp",
         "/palette.bmp\n"},
        {"grey.png",
         [&](const std::string& p) { grey.save(QString::fromStdString(p), "PNG"); },
         {"--save-as", "png"},
         "grey-rgb.png",
         "/grey-rgb.png\n"},
        {"deep.png",
         [&](const std::string& p) { deep.save(QString::fromStdString(p), "PNG"); },
         {},
         "",
         "The PNG file has 16 bits a channel; Quillmark takes PNG pictures of 8 bits a channel"},
        {"photo.jpg",
         [&](const std::string& p) { rgb.save(QString::fromStdString(p), "JPEG", 90); },
         {"--save-as", "png"},
         "photo.png",
         "/photo.png\n"},
        // A JPEG under a PNG's name is a JPEG: converted, its own file left as it was.
        {"camera.png",
         [&](const std::string& p) { rgb.save(QString::fromStdString(p), "JPEG", 90); },
         {},
         "camera.bmp",
         "/camera.bmp\n"},
        {"lossy.webp",
         [&](const std::string& p) { rgb.save(QString::fromStdString(p), "WEBP", 80); },
         {},
         "lossy.bmp",
         "/lossy.bmp\n"},
        {"lossless.webp",
         [&](const std::string& p) { rgb.save(QString::fromStdString(p), "WEBP", 100); },
         {"--save-as", "png"},
         "lossless.png",
         "/lossless.png\n"},
        {"scan.tiff",
         [&](const std::string& p) { rgb.save(QString::fromStdString(p), "TIFF"); },
         {"--save-as", "bmp"},
         "scan.bmp",
         "/scan.bmp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string carrier = d / c.name;
        c.make(carrier);
        ASSERT_TRUE(Exists(carrier));
        const std::string source = ReadBytes(carrier);
        const Result hidden = Hide(carrier, c.options);
        EXPECT_TRUE(Has(hidden.err, c.message)) << hidden.err;
        EXPECT_FALSE(Has(hidden.err, "delete the original")) << "a question --delete-source answers is not printed";
        if (*c.saved == '\0') {
            EXPECT_EQ(hidden.code, 1);
            continue;
        }
        ASSERT_EQ(hidden.code, 0) << hidden.err;
        const std::string saved = d / c.saved;
        const bool png = saved.ends_with(".png");
        EXPECT_EQ(ReadBytes(saved).substr(0, png ? 4 : 2), png ? "\x89PNG" : "BM");
        if (saved != carrier) {
            EXPECT_EQ(ReadBytes(carrier), source) << "the source stays as it was without --delete-source";
        }
        const Result read = Read(saved);
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_EQ(read.out, kText);
        const Result erased = RunCli({"erase", saved});
        EXPECT_EQ(erased.code, 0) << erased.err;
        EXPECT_EQ(Read(saved).code, 1);
    }
    // A palette or grey PNG, or a JPEG under a PNG's name, cannot carry data itself: erasing it is
    // refused as for a JPEG, and the file stays as it was.
    for (const char* name : {"palette.png", "camera.png"}) {
        const std::string before = ReadBytes(d / name);
        const Result notCarrier = RunCli({"erase", d / name});
        EXPECT_EQ(notCarrier.code, 1) << name;
        EXPECT_TRUE(Has(notCarrier.err, "This file is no data carrier image.")) << notCarrier.err;
        EXPECT_EQ(ReadBytes(d / name), before) << name;
    }
    const Result wrongForm = Hide(d / "photo.jpg", {"--save-as", "gif"});
    EXPECT_EQ(wrongForm.code, 2);
    EXPECT_TRUE(Has(wrongForm.err, "--save-as takes bmp or png, not \"gif\"")) << wrongForm.err;
}

// libheif can write HEIC only with an HEVC encoder plug-in; without one the case is skipped.
TEST_F(Forms, HeicIsConvertedToATwin) {
    heif_encoder* encoder = nullptr;
    heif_context* ctx = heif_context_alloc();
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    }
    heif_image* image = nullptr;
    heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8);
    int stride = 0;
    uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            rows[y * stride + x] = static_cast<uint8_t>(x * 3 + y);
    heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    heif_context_write_to_file(ctx, (d / "phone.heic").c_str());
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);

    const Result hidden = Hide(d / "phone.heic", {"--save-as", "png"});
    ASSERT_EQ(hidden.code, 0) << hidden.err;
    EXPECT_TRUE(Has(hidden.err, "/phone.png\n")) << hidden.err;
    EXPECT_EQ(Read(d / "phone.png").out, kText);
}

// A PNG carrier keeps what it held besides its pixels: its chunks byte for byte and in their places
// (an unknown chunk that is not safe to copy goes), its alpha exactly, its owner and mode; only the low
// bits of R, G and B change.
TEST_F(Forms, PngCarrierKeepsItsChunksAlphaOwnerAndMode) {
    const std::string carrier = d / "shot.png";
    const QImage before = Pattern(80, 60, QImage::Format_ARGB32);
    const std::string original = PngWithChunks(before, carrier);
    ASSERT_EQ(::chown(carrier.c_str(), 1234, 4321), 0);
    ASSERT_EQ(::chmod(carrier.c_str(), 0640), 0);

    const Result hidden = Hide(carrier);
    ASSERT_EQ(hidden.code, 0) << hidden.err;
    struct stat st {};
    ASSERT_EQ(::stat(carrier.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    std::vector<std::string> kept, expected;
    for (const std::string& c : Chunks(original))
        if (TypeOf(c) != "IDAT" && TypeOf(c) != "unSF") expected.push_back(TypeOf(c) == "IHDR" ? "IHDR" : c);
    for (const std::string& c : Chunks(ReadBytes(carrier)))
        if (TypeOf(c) != "IDAT") kept.push_back(TypeOf(c) == "IHDR" ? "IHDR" : c);
    EXPECT_EQ(kept, expected);
    const auto order = [](const std::string& png) {
        std::vector<std::string> types;
        for (const std::string& c : Chunks(png))
            if (TypeOf(c) != "unSF" && (types.empty() || types.back() != TypeOf(c))) types.push_back(TypeOf(c));
        return types;
    };
    EXPECT_EQ(order(ReadBytes(carrier)), order(original));

    const QImage after(QString::fromStdString(carrier));
    ASSERT_EQ(after.format(), QImage::Format_ARGB32);
    int changed = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            EXPECT_EQ(qAlpha(a), qAlpha(b));
            EXPECT_EQ(qRed(a) | 1, qRed(b) | 1);
            EXPECT_EQ(qGreen(a) | 1, qGreen(b) | 1);
            EXPECT_EQ(qBlue(a) | 1, qBlue(b) | 1);
            changed += a != b;
        }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(Read(carrier).out, kText);
}

// A PNG of the given colour type and 8-bit rows (filter byte added here), with extra chunks before its
// image data.
std::string MakePng(int w, int h, int colour, int bytesPerPixel, const std::function<uint8_t(int x, int y, int c)>& at,
                    const std::string& extra) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bytesPerPixel; ++c)
                raw += static_cast<char>(at(x, y, c));
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string ihdr;
    for (int v : {w, h})
        for (int k = 3; k >= 0; --k)
            ihdr += static_cast<char>(v >> (8 * k));
    ihdr += std::string{8, static_cast<char>(colour), 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + extra + Chunk("IDAT", packed) + Chunk("IEND", "");
}

// Which pixels are transparent, as a viewer (Qt) decodes the file.
std::vector<bool> Transparent(const std::string& path) {
    const QImage img = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
    std::vector<bool> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            out.push_back(qAlpha(img.pixel(x, y)) == 0);
    return out;
}

// Transparency in each of the PNG's forms survives: an RGB carrier's colour key becomes the alpha channel
// it stands for, through a hide and an erase in place; a palette or grey picture's copy as PNG keeps it;
// a copy as a bitmap, which cannot, is announced. A damaged ancillary chunk is dropped, a sound one kept.
TEST_F(Forms, PngTransparencyIsKeptInEveryForm) {
    const auto shade = [](int x, int y, int c) { return static_cast<uint8_t>((x * 13 + y * 7 + c * 50) & 255); };
    // The left third is the key colour (10, 20, 30), or palette entry / grey level 0.
    const auto keyed = [&](int x, int y, int c) { return x < 20 ? static_cast<uint8_t>(10 + 10 * c) : shade(x, y, c); };
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    const std::string goodText = Chunk("tEXt", std::string("Title\0kept", 10));
    std::string badText = Chunk("tEXt", std::string("Title\0damaged", 13));
    badText.back() ^= 1;
    struct Case {
        const char* name;
        std::string png;
        std::vector<std::string> options;
        const char* saved;
    } const cases[] = {
        {"rgb.png",
         MakePng(60, 40, 2, 3, keyed, Chunk("tRNS", std::string("\0\x0a\0\x14\0\x1e", 6)) + goodText + badText),
         {},
         "rgb.png"},
        {"palette.png",
         MakePng(
             60, 40, 3, 1, [](int x, int y, int) { return static_cast<uint8_t>(x < 20 ? 0 : 1 + (x + y) % 200); },
             Chunk("PLTE", palette) + Chunk("tRNS", std::string(1, '\0'))),
         {"--save-as", "png"},
         "palette-rgb.png"},
        {"grey.png",
         MakePng(
             60, 40, 0, 1, [](int x, int y, int) { return static_cast<uint8_t>(x < 20 ? 0 : 1 + (x * y) % 250); },
             Chunk("tRNS", std::string(2, '\0'))),
         {"--save-as", "png"},
         "grey-rgb.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string carrier = d / c.name;
        WriteBytes(carrier, c.png);
        const std::vector<bool> before = Transparent(carrier);
        ASSERT_EQ(std::count(before.begin(), before.end(), true), 20 * 40);
        const Result hidden = Hide(carrier, c.options);
        ASSERT_EQ(hidden.code, 0) << hidden.err;
        const std::string saved = d / c.saved;
        EXPECT_EQ(Transparent(saved), before);
        EXPECT_EQ(Read(saved).out, kText);
        ASSERT_EQ(RunCli({"erase", saved}).code, 0);
        EXPECT_EQ(Transparent(saved), before);
        if (saved == carrier) {
            const std::string now = ReadBytes(saved);
            EXPECT_EQ(now[25], 6) << "saved with an alpha channel";
            EXPECT_TRUE(Has(now, goodText));
            EXPECT_FALSE(Has(now, "damaged"));
            EXPECT_FALSE(Has(now, "tRNS"));
        }
    }
    const Result bitmap = Hide(d / "palette.png");
    ASSERT_EQ(bitmap.code, 0) << bitmap.err;
    EXPECT_TRUE(Has(bitmap.err, "\"palette.png\" has transparent parts, which a bitmap cannot keep")) << bitmap.err;
}

// The same pixels give the same read from a PNG and from a bitmap, both ways round: a PNG carrier saved
// as a bitmap, and a bitmap carrier saved as PNG.
TEST_F(Forms, PngAndBitmapOfTheSamePixelsReadTheSame) {
    WriteBytes(d / "file.bin", std::string("\0\x01\x02 attached", 12));
    const std::vector<std::string> attach{"--attach", d / "file.bin", "--strong"};
    for (const char* form : {"png", "bmp"}) {
        SCOPED_TRACE(form);
        const std::string carrier = d / (std::string("carrier.") + form);
        ASSERT_TRUE(Pattern(90, 70, QImage::Format_RGB32).save(QString::fromStdString(carrier)));
        ASSERT_EQ(Hide(carrier, attach).code, 0);
        const std::string other = d / (std::string("other.") + (form == std::string("png") ? "bmp" : "png"));
        ASSERT_TRUE(QImage(QString::fromStdString(carrier)).save(QString::fromStdString(other)));
        for (const std::string& path : {carrier, other}) {
            fs::create_directory(d / "out");
            const Result r = RunCli({"read", path, "--passphrase-file", d / "pass.txt", "--out-dir", d / "out"});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, kText);
            EXPECT_EQ(ReadBytes(d / "out/file.bin"), ReadBytes(d / "file.bin"));
            fs::remove_all(d / "out");
        }
    }
}

// Broken PNGs are refused before their pixels take memory, naming what is wrong, and stay untouched.
TEST_F(Forms, BrokenPngsAreRefusedWithAReason) {
    const std::string good = d / "good.png";
    ASSERT_TRUE(Pattern(200, 150, QImage::Format_RGB32).save(QString::fromStdString(good), "PNG"));
    const std::string bytes = ReadBytes(good);
    size_t idat = bytes.find("IDAT") - 4;
    // Zeros compress to almost nothing: a claim of 20000 x 20000 needs more data than this IDAT has.
    std::string lying = bytes;
    lying.replace(16, 8, std::string("\0\0\x4e\x20\0\0\x4e\x20", 8));
    lying.replace(29, 4, std::string(4, '\0')); // IHDR's CRC is not what the check looks at
    // The zlib stream cut short, then IEND: every chunk is whole, the pixel data is not.
    std::string cutStream = bytes.substr(0, idat) + Chunk("IDAT", bytes.substr(idat + 8, 100)) + Chunk("IEND", "");
    struct Case {
        const char* name;
        std::string contents;
        const char* error;
    } const cases[] = {
        {"cut.png", bytes.substr(0, bytes.size() / 2),
         "The PNG file is truncated: its picture data ends before the "
         "last pixel."},
        {"header.png", bytes.substr(0, 20), "The PNG file is truncated: its header is incomplete."},
        {"lying.png", lying, "The PNG file claims 20000 x 20000 pixels, more than its "},
        {"stream.png", cutStream, "The PNG file is truncated: its picture data ends before the last pixel."},
    };
    QtImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d / c.name;
        WriteBytes(path, c.contents);
        CarrierCanvas canvas;
        std::string error;
        EXPECT_FALSE(codec.DecodeImage(path, canvas, error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        const Result r = Hide(path);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, c.error)) << r.err;
        EXPECT_EQ(ReadBytes(path), c.contents);
    }
}

// From a megapixel up the encoder deflates two halves at once and joins them: the file must read back
// exactly through libspng and through Qt's own PNG reader, with and without alpha, around the size
// where the split starts.
TEST(PngCodec, PicturesDeflatedInTwoPartsReadBackExactly) {
    TempDir d;
    for (const auto& [w, h, alpha] :
         {std::tuple{999, 1000, false}, std::tuple{1000, 1000, false}, std::tuple{1201, 1001, true}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha ? " RGBA" : " RGB"));
        CarrierCanvas canvas = PatternCanvas(w, h);
        if (alpha) {
            canvas.Kept = std::make_shared<PngKept>();
            canvas.Kept->HasAlpha = true;
            canvas.Kept->Alpha.resize(static_cast<size_t>(canvas.PixelCount()));
            for (size_t i = 0; i < canvas.Kept->Alpha.size(); ++i)
                canvas.Kept->Alpha[i] = static_cast<uint8_t>(i * 31 >> 4);
        }
        const std::string path = d / "big.png";
        WriteBytes(path, EncodePng(canvas));
        CarrierCanvas back;
        std::string error;
        ASSERT_TRUE(QtImageCodec().DecodeImage(path, back, error)) << error;
        EXPECT_TRUE(back.Bgr == canvas.Bgr);
        ASSERT_EQ(back.Kept != nullptr && back.Kept->HasAlpha, alpha);
        if (alpha) {
            EXPECT_TRUE(back.Kept->Alpha == canvas.Kept->Alpha);
        }
        const QImage qt(QString::fromStdString(path));
        ASSERT_EQ(qt.width(), w);
        bool same = true;
        for (int y = 0; y < h && same; ++y)
            for (int x = 0; x < w && same; ++x) {
                const uint32_t p = canvas.GetPixel(x, y);
                const QRgb q = qt.pixel(x, y);
                same = qRed(q) == static_cast<int>(p & 255) && qGreen(q) == static_cast<int>(p >> 8 & 255) &&
                       qBlue(q) == static_cast<int>(p >> 16 & 255) &&
                       (!alpha || qAlpha(q) == canvas.Kept->Alpha[static_cast<size_t>(y) * w + x]);
            }
        EXPECT_TRUE(same);
    }
}
