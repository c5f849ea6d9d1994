#pragma once

#include <string>

#include "hiding/canvas.h"

namespace quillmark {

// The canvas as an uncompressed 24-bit bottom-up BMP (BITMAPINFOHEADER), every channel value kept.
// Throws std::length_error when the image would exceed the format's 4 GiB.
std::string EncodeBitmap(const CarrierCanvas& canvas);

} // namespace quillmark
