#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pictures/canvas.h"
#include "pictures/second_core.h"

namespace quillmark {

// The canvas as an uncompressed 24-bit bottom-up BMP (BITMAPINFOHEADER), every channel value kept,
// handed to write in pieces of a quarter megabyte; stops when write returns false. With core, each
// piece is made there while the one before is written. Throws std::length_error when the image would
// exceed the format's 4 GiB.
void EncodeBitmapInPieces(const CarrierCanvas& canvas, const std::function<bool(std::string_view)>& write,
                          SecondCore* core = nullptr);

} // namespace quillmark
