// Whole picture files in memory, for tests, benchmarks and fuzz targets; the product streams them.
#pragma once

#include <string>

#include "pictures/canvas.h"

namespace quillmark {

// The canvas as an uncompressed 24-bit bottom-up BMP (EncodeBitmapInPieces at once).
std::string EncodeBitmap(const CarrierCanvas& canvas);
// The canvas as a PNG (EncodePngInPieces at once).
std::string EncodePng(const CarrierCanvas& canvas);

} // namespace quillmark
