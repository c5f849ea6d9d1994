#include "platform/image_qt.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <cstdlib>

namespace quillmark {

namespace {

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt's readers fill in what a truncated file lacks; such a carrier must be refused, not hidden in.
QString* g_decoderWarnings = nullptr;

void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_decoderWarnings && type == QtWarningMsg) *g_decoderWarnings += message + QLatin1Char('\n');
}

uint32_t U32(const QByteArray& b, qsizetype at) {
    return at + 4 <= b.size() ? qFromLittleEndian<quint32>(b.constData() + at) : 0;
}
uint16_t U16(const QByteArray& b, qsizetype at) {
    return at + 2 <= b.size() ? qFromLittleEndian<quint16>(b.constData() + at) : 0;
}

// The pixel data a bitmap's header announces must be in the file (the last row's padding may be
// missing: some writers leave it out).
bool BitmapComplete(const QByteArray& b, std::string& error) {
    if (b.size() < 26) {
        error = "The bitmap file is truncated: its header is incomplete.";
        return false;
    }
    const uint32_t offset = U32(b, 10), dib = U32(b, 14);
    int64_t width, height;
    uint32_t bpp, compression = 0, sizeImage = 0;
    if (dib == 12) {
        width = U16(b, 18);
        height = U16(b, 20);
        bpp = U16(b, 24);
    } else {
        width = static_cast<int32_t>(U32(b, 18));
        height = static_cast<int32_t>(U32(b, 22));
        bpp = U16(b, 28);
        compression = U32(b, 30);
        sizeImage = U32(b, 34);
    }
    int64_t needed;
    if (compression == 0 || compression == 3 || compression == 6) {
        const int64_t row = (std::abs(width) * bpp + 31) / 32 * 4;
        const int64_t lastRow = (std::abs(width) * bpp + 7) / 8;
        needed = offset + row * (std::abs(height) - 1) + lastRow;
    } else {
        needed = offset + sizeImage; // run-length data: only its announced size can be checked
    }
    if (b.size() < needed) {
        error = "The bitmap file is truncated: it holds " + std::to_string(b.size()) + " bytes, its header announces " +
                std::to_string(needed) + ".";
        return false;
    }
    return true;
}

// A GIF ends with its trailer byte 0x3B.
bool GifComplete(const QByteArray& b, std::string& error) {
    qsizetype end = b.size();
    while (end > 0 && b.at(end - 1) == '\0')
        --end;
    if (end == 0 || b.at(end - 1) != 0x3B) {
        error = "The GIF file is truncated: its trailer is missing.";
        return false;
    }
    return true;
}

void CopyIndexed(const QImage& img, CarrierCanvas& c) {
    const QList<QRgb> table = img.colorTable();
    for (int y = 0; y < c.H; ++y) {
        const uchar* line = img.constScanLine(y);
        uint8_t* px = c.At(0, y);
        for (int x = 0; x < c.W; ++x, px += 3) {
            const QRgb rgb = line[x] < table.size() ? table[line[x]] : 0;
            px[0] = static_cast<uint8_t>(qRed(rgb));
            px[1] = static_cast<uint8_t>(qGreen(rgb));
            px[2] = static_cast<uint8_t>(qBlue(rgb));
        }
    }
}

void Copy32(const QImage& img, CarrierCanvas& c) {
    for (int y = 0; y < c.H; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* px = c.At(0, y);
        for (int x = 0; x < c.W; ++x, px += 3) {
            px[0] = static_cast<uint8_t>(qRed(line[x]));
            px[1] = static_cast<uint8_t>(qGreen(line[x]));
            px[2] = static_cast<uint8_t>(qBlue(line[x]));
        }
    }
}

} // namespace

bool QtImageCodec::ReadImage(const std::string& path, QImage& img, std::string& error) {
    QFile file(FromUtf8(path));
    if (!file.exists()) {
        error = "The file does not exist.";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = "The file cannot be opened: " + file.errorString().toStdString() + ".";
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false); // the pixel grid is the file's, not its EXIF-rotated view
    reader.setAllocationLimit(kAllocationLimitMB);
    const QByteArray format = reader.format();
    if (format != "bmp" && format != "jpeg" && format != "gif") {
        error = format.isEmpty() ? "The file is not a BMP, JPEG or GIF image."
                                 : "The file is a " + format.toUpper().toStdString() +
                                       " image; only BMP, JPEG and GIF images can be used.";
        return false;
    }
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<qint64>(size.width()) * size.height() * 4 > static_cast<qint64>(kAllocationLimitMB) * 1024 * 1024) {
        error = "The image is too large to decode (" + std::to_string(size.width()) + " x " +
                std::to_string(size.height()) + " pixels).";
        return false;
    }
    if (format == "bmp" && !BitmapComplete(bytes, error)) return false;
    if (format == "gif" && !GifComplete(bytes, error)) return false;
    QString warnings;
    g_decoderWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    img = reader.read();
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

// Uncompressed 24-bit bitmaps, the form every carrier is saved in, are read directly: several times
// faster than Qt's reader and trivially exact.
// Reads rows a megabyte at a time, so that the file never sits in memory beside the canvas. False
// (and the canvas untouched) when the file is not of this plain form; Qt's reader handles the rest.
bool DecodePlainBitmap(QFile& file, CarrierCanvas& canvas) {
    const QByteArray b = file.peek(54);
    if (b.size() < 54 || b.at(0) != 'B' || b.at(1) != 'M') return false;
    const uint32_t offset = U32(b, 10), dib = U32(b, 14);
    if (dib < 40 || U16(b, 26) != 1 || U16(b, 28) != 24 || U32(b, 30) != 0) return false;
    const int64_t width = static_cast<int32_t>(U32(b, 18));
    const int64_t rawHeight = static_cast<int32_t>(U32(b, 22));
    const int64_t height = std::abs(rawHeight);
    if (width <= 0 || height <= 0 || width * height * 4 > int64_t{QtImageCodec::kAllocationLimitMB} * 1024 * 1024)
        return false;
    const int64_t stride = (width * 3 + 3) / 4 * 4;
    if (offset < 54 || offset + stride * (height - 1) + width * 3 > file.size()) return false;
    CarrierCanvas decoded(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const int64_t rowsPerPiece = std::max<int64_t>(1, (int64_t{1} << 20) / stride);
    QByteArray piece;
    for (int64_t fileRow = 0; fileRow < height; fileRow += rowsPerPiece) {
        const int64_t rows = std::min(rowsPerPiece, height - fileRow);
        if (!file.seek(offset + fileRow * stride)) return false;
        piece = file.read(rows * stride);
        if (piece.size() < (rows - 1) * stride + width * 3) return false;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t y = rawHeight > 0 ? height - 1 - (fileRow + r) : fileRow + r; // positive: bottom-up
            const auto* in = reinterpret_cast<const uint8_t*>(piece.constData()) + r * stride;
            uint8_t* out = decoded.At(0, static_cast<int32_t>(y));
            for (int64_t x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
    canvas = std::move(decoded);
    return true;
}

bool QtImageCodec::DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) {
    {
        QFile file(FromUtf8(path));
        if (file.open(QIODevice::ReadOnly)) {
            try {
                if (DecodePlainBitmap(file, canvas)) return true;
            } catch (const std::bad_alloc&) {
                error = "Not enough memory to decode the image.";
                return false;
            }
        }
    }
    QImage img;
    if (!ReadImage(path, img, error)) return false;
    try {
        canvas = CarrierCanvas(img.width(), img.height());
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
