#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hiding/canvas.h"

namespace quillmark {

// The canvas as an uncompressed 24-bit bottom-up BMP (BITMAPINFOHEADER), every channel value kept.
// Throws std::length_error when the image would exceed the format's 4 GiB.
std::string EncodeBitmap(const CarrierCanvas& canvas);
// The same file handed to write in pieces of about a megabyte; stops when write returns false.
void EncodeBitmapInPieces(const CarrierCanvas& canvas, const std::function<bool(std::string_view)>& write);

} // namespace quillmark
