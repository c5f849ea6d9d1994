/*
 * Collects the pieces that the streaming BMP and PNG encoders hand out into one string, so tests
 * get the whole file at once. Each callback returns true, so the encoder runs to the end.
 */
#include "support/picture_files.h"

#include <string_view>

#include "pictures/bmp.h"
#include "pictures/png.h"

namespace quillmark {

std::string EncodeBitmap(const CarrierCanvas& canvas) {
    std::string out;
    EncodeBitmapInPieces(canvas, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

std::string EncodePng(const CarrierCanvas& canvas) {
    std::string out;
    EncodePngInPieces(canvas, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

} // namespace quillmark
