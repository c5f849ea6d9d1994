#include "platform/image_qt.h"

#include "pictures/bmp.h"
#include "pictures/picture_checks.h"
#include "posix/carrier_file.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSysInfo>

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace quillmark {

namespace {

// Qt's readers fill in what a truncated file lacks; such a carrier must be refused, not hidden in.
QString* g_decoderWarnings = nullptr;

void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_decoderWarnings && type == QtWarningMsg) *g_decoderWarnings += message + QLatin1Char('\n');
}

void CopyIndexed(const QImage& img, CarrierCanvas& c) {
    const QList<QRgb> table = img.colorTable();
    for (int y = 0; y < c.H; ++y) {
        const uchar* line = img.constScanLine(y);
        uint8_t* px = c.At(0, y);
        for (int x = 0; x < c.W; ++x, px += 3) {
            const QRgb rgb = line[x] < table.size() ? table[line[x]] : 0;
            px[0] = static_cast<uint8_t>(qBlue(rgb));
            px[1] = static_cast<uint8_t>(qGreen(rgb));
            px[2] = static_cast<uint8_t>(qRed(rgb));
        }
    }
}

void Copy32(const QImage& img, CarrierCanvas& c) {
    for (int y = 0; y < c.H; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* px = c.At(0, y);
        for (int x = 0; x < c.W; ++x, px += 3) {
            px[0] = static_cast<uint8_t>(qBlue(line[x]));
            px[1] = static_cast<uint8_t>(qGreen(line[x]));
            px[2] = static_cast<uint8_t>(qRed(line[x]));
        }
    }
}

// HEIC and HEIF (an ISO media file of an image brand), which Qt has no reader for.
bool IsHeif(const CarrierFile& file) {
    uint8_t b[12];
    if (file.ReadAt(0, b, sizeof b) != static_cast<int64_t>(sizeof b) || std::memcmp(b + 4, "ftyp", 4) != 0)
        return false;
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
        if (std::memcmp(b + 8, brand, 4) == 0) return true;
    return false;
}

// The primary image of a HEIC or HEIF file, with its rotation and mirroring applied: unlike a JPEG's
// EXIF note, they are part of the picture's geometry, which every viewer shows.
bool ReadHeif(const CarrierFile& file, QImage& img, std::string& error, QSize* sizeOnly) {
    std::string data(static_cast<size_t>(file.Size()), '\0');
    if (file.ReadAt(0, data.data(), file.Size()) != file.Size()) {
        error = "The file cannot be read: " + std::string(std::strerror(errno)) + ".";
        return false;
    }
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), &heif_context_free);
    heif_image_handle* rawHandle = nullptr;
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                          &heif_image_handle_release);
    if (e.code != heif_error_Ok) {
        error = "The HEIC file cannot be read: " + std::string(e.message) + ".";
        return false;
    }
    const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    // The decoder's planes, its RGB picture and the copy made of it here.
    constexpr int64_t kHeifBytesPerPixel = 8;
    if (!(error = DecodeRefusal("HEIC", w, h, file.Size(), kHeifBytesPerPixel)).empty()) return false;
    if (sizeOnly) {
        *sizeOnly = QSize(w, h);
        return true;
    }
    heif_image* rawImage = nullptr;
    e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    if (e.code != heif_error_Ok) {
        error = "The HEIC file could not be decoded: " + std::string(e.message) + ".";
        return false;
    }
    int stride = 0;
    const uint8_t* rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    img = QImage(iw, ih, QImage::Format_RGB888);
    if (!rows || img.isNull()) {
        error = "Not enough memory to decode the image.";
        img = QImage();
        return false;
    }
    for (int y = 0; y < ih; ++y)
        std::memcpy(img.scanLine(y), rows + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    static_cast<size_t>(iw) * 3);
    return true;
}

// Opens the reader on the carrier and checks what can be checked before any pixel is decoded.
// With direct, a 32-bit picture is decoded straight into direct's memory, made large enough for it; the
// caller packs it to the canvas in place.
bool ReadOpenImage(const CarrierFile& carrier, QImage& img, std::string& error, QSize* sizeOnly = nullptr,
                   CarrierCanvas* direct = nullptr) {
    // A descriptor the run opened may have been read from before: the reader starts at the beginning.
    ::lseek(carrier.Descriptor(), 0, SEEK_SET);
    QFile file;
    if (!file.open(carrier.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = "The file cannot be opened: " + file.errorString().toStdString() + ".";
        return false;
    }
    if (IsHeif(carrier)) return ReadHeif(carrier, img, error, sizeOnly);
    QImageReader reader(&file);
    reader.setAutoTransform(false); // the pixel grid is the file's, not its EXIF-rotated view
    reader.setAllocationLimit(QtImageCodec::kAllocationLimitMB);
    const QByteArray format = reader.format();
    if (format != "bmp" && format != "jpeg" && format != "gif" && format != "png" && format != "webp" &&
        format != "tiff") {
        error = format.isEmpty() ? "The file is not a BMP, JPEG, GIF, PNG, WebP, HEIC or TIFF image."
                                 : "The file is a " + format.toUpper().toStdString() +
                                       " image; only BMP, JPEG, GIF, PNG, WebP, HEIC and TIFF images can be used.";
        return false;
    }
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() >
                              static_cast<qint64>(QtImageCodec::kAllocationLimitMB) * 1024 * 1024 / 4) {
        error = "The image is too large to decode (" + std::to_string(size.width()) + " x " +
                std::to_string(size.height()) + " pixels).";
        return false;
    }
    if (format == "bmp" && !CheckBitmap(carrier, error)) return false;
    if (format == "gif" && !CheckGif(carrier, error)) return false;
    if (format == "png" && !CheckPng(carrier, error)) return false;
    if (format == "webp" && !CheckWebp(carrier, error)) return false;
    if (format == "jpeg" && size.isValid() && !CheckJpeg(carrier, size.width(), size.height(), error)) return false;
    // After the checks, which tell a file that lies about its size more precisely. A picture that is not
    // 32-bit is decoded in its own form and then converted: eight bytes a pixel at the peak.
    constexpr int64_t kDecodeBytesPerPixel = 8;
    const char* kind = format == "webp" ? "WebP" : format == "jpeg" ? "JPEG" : format == "tiff" ? "TIFF" : nullptr;
    const QByteArray upper = format.toUpper();
    if (size.isValid() && !(error = DecodeRefusal(kind ? kind : upper.constData(), size.width(), size.height(),
                                                  carrier.Size(), kDecodeBytesPerPixel))
                               .empty())
        return false;
    if (sizeOnly) {
        if (!size.isValid()) {
            error = "The image's size cannot be read: " + reader.errorString().toStdString() + ".";
            return false;
        }
        *sizeOnly = size;
        return true;
    }
    // Each pixel lies in memory as B G R A where the byte order is little-endian.
    if (direct && size.isValid() && reader.imageFormat() == QImage::Format_RGB32 &&
        QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        try {
            direct->W = size.width();
            direct->H = size.height();
            direct->Bgr.resize(static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4);
        } catch (const std::bad_alloc&) {
            error = "Not enough memory to decode the image.";
            return false;
        }
        img = QImage(direct->Bgr.data(), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
    }
    QString warnings;
    g_decoderWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    if (!reader.read(&img)) img = QImage();
    qInstallMessageHandler(previous);
    g_decoderWarnings = nullptr;
    if (img.isNull()) {
        error = "The image could not be decoded: " + reader.errorString().toStdString() + ".";
        return false;
    }
    if (warnings.contains(QLatin1String("premature end"), Qt::CaseInsensitive)) {
        error = "The image file is truncated: the decoder reached its end before the last pixel.";
        img = QImage();
        return false;
    }
    return true;
}

} // namespace

bool QtImageCodec::ReadImage(const std::string& path, QImage& img, std::string& error) {
    CarrierFile file;
    return file.Open(path, error) && ReadOpenImage(file, img, error);
}

bool QtImageCodec::DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) {
    CarrierFile file;
    return DecodePicture(file, path, canvas, error, &QtImageCodec::DecodeOpenImage);
}

bool QtImageCodec::DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) {
    CarrierFile file;
    return DecodePictureBits(file, path, bits, error, [](CarrierFile& f, CarrierBits& b, std::string& e) {
        CarrierCanvas canvas;
        return DecodeOpenImage(f, canvas, e) && PullLowBits(canvas, b, e);
    });
}

bool QtImageCodec::DecodeOpened(const OpenedFile& opened, CarrierCanvas& canvas, std::string& error) {
    if (opened.keptPicture.W > 0 || !opened.IsOpen()) return ImageCodec::DecodeOpened(opened, canvas, error);
    CarrierFile file;
    if (!file.Borrow(opened.Descriptor(), error)) return false;
    return DecodePicture(file, std::string(), canvas, error, &QtImageCodec::DecodeOpenImage);
}

bool QtImageCodec::DecodeOpenedBits(const OpenedFile& opened, CarrierBits& bits, std::string& error) {
    if (!opened.IsOpen()) return DecodeImageBits(opened.Path(), bits, error);
    CarrierFile file;
    if (!file.Borrow(opened.Descriptor(), error)) return false;
    // The picture a read decodes whole is kept for the erase or hide that follows on the same file.
    return DecodePictureBits(file, std::string(), bits, error, [&](CarrierFile& f, CarrierBits& b, std::string& e) {
        CarrierCanvas canvas;
        if (!DecodeOpenImage(f, canvas, e) || !PullLowBits(canvas, b, e)) return false;
        opened.keptPicture = std::move(canvas);
        return true;
    });
}

bool QtImageCodec::ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) {
    CarrierFile file;
    return ReadPictureSize(file, path, w, h, error,
                           [](CarrierFile& f, int32_t& width, int32_t& height, std::string& e) {
                               QImage unused;
                               QSize size;
                               if (!ReadOpenImage(f, unused, e, &size)) return false;
                               width = size.width();
                               height = size.height();
                               return true;
                           });
}

bool QtImageCodec::DecodeOpenImage(const CarrierFile& file, CarrierCanvas& canvas, std::string& error) {
    QImage img;
    CarrierCanvas direct;
    if (!ReadOpenImage(file, img, error, nullptr, &direct)) return false;
    if (!direct.Bgr.empty() && img.constBits() == direct.Bgr.data()) {
        // Decoded in place: each pixel's B G R moves down over the byte of the one before, so that the
        // peak is the 32-bit picture alone, not it and the canvas.
        img = QImage();
        uint8_t* bytes = direct.Bgr.data();
        const size_t pixels = static_cast<size_t>(direct.W) * static_cast<size_t>(direct.H);
        for (size_t i = 0; i < pixels; ++i) {
            bytes[3 * i] = bytes[4 * i];
            bytes[3 * i + 1] = bytes[4 * i + 1];
            bytes[3 * i + 2] = bytes[4 * i + 2];
        }
        direct.Bgr.resize(pixels * 3);
        canvas = std::move(direct);
        return true;
    }
    direct = CarrierCanvas();
    try {
        canvas = CarrierCanvas::Unfilled(img.width(), img.height());
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the image.";
        return false;
    }
    switch (img.format()) {
    case QImage::Format_Indexed8:
        CopyIndexed(img, canvas);
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        img = img.convertToFormat(QImage::Format_Indexed8);
        CopyIndexed(img, canvas);
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        Copy32(img, canvas);
        break;
    default:
        // Non-premultiplied ARGB keeps the stored R, G, B exactly.
        img = img.convertToFormat(QImage::Format_ARGB32);
        if (img.isNull()) {
            error = "Not enough memory to decode the image.";
            return false;
        }
        Copy32(img, canvas);
        break;
    }
    return true;
}

} // namespace quillmark
