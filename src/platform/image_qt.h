#pragma once

#include <QImage>

#include "hiding/operations.h"
#include "posix/carrier_file.h"

namespace quillmark {

// Decodes BMP, JPEG, GIF, WebP and TIFF files with Qt's image readers, HEIC and HEIF with libheif, and
// PNG with libspng (pictures/png.h) into exact 8-bit R, G, B: palettes are expanded by hand, alpha is
// dropped without blending, no colour profile or EXIF orientation is applied (a HEIF's rotation,
// mirroring and crop are: they are its geometry).
class QtImageCodec : public ImageCodec {
public:
    bool DecodeImage(const std::string& path, CarrierCanvas& canvas, std::string& error) override;
    // A plain bitmap's or PNG's low bits are read without the picture.
    bool DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) override;
    // From the run's opened file; a picture decoded whole for its bits is kept in the file for the next
    // decode of the same run.
    bool DecodeOpened(const OpenedFile& file, CarrierCanvas& canvas, std::string& error) override;
    bool DecodeOpenedBits(const OpenedFile& file, CarrierBits& bits, std::string& error) override;
    // Only the header, and the structure checks that need no pixels.
    bool ReadImageSize(const std::string& path, int32_t& w, int32_t& h, std::string& error) override;
    // The picture as Qt decodes it (no EXIF rotation), for previews and for DecodeImage.
    static bool ReadImage(const std::string& path, QImage& image, std::string& error);

    // Largest decodable image, in bytes of 32-bit pixels.
    static constexpr int kAllocationLimitMB = kImageAllocationLimitMB;

private:
    static bool DecodeOpenImage(const CarrierFile& file, CarrierCanvas& canvas, std::string& error);
};

} // namespace quillmark
