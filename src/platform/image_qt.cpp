#include "platform/image_qt.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

namespace quillmark {

namespace {

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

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
    const QString file = FromUtf8(path);
    if (!QFile::exists(file)) {
        error = "The file does not exist.";
        return false;
    }
    QImageReader reader(file);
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
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() * 4 >
                              static_cast<qint64>(kAllocationLimitMB) * 1024 * 1024) {
        error = "The image is too large to decode (" + std::to_string(size.width()) + " x " +
                std::to_string(size.height()) + " pixels).";
        return false;
    }
    img = reader.read();
    if (img.isNull()) {
        error = "The image could not be decoded: " + reader.errorString().toStdString() + ".";
        return false;
    }
    return true;
}

bool QtImageCodec::DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) {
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
