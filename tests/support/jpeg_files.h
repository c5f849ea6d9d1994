// JPEG files through libjpeg, for the tests and benchmarks of a camera JPEG's side information and of
// JPEG carriers.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/canvas.h"

namespace quillmark {

// c as a JPEG with chroma sampled h x v (1 or 2 each: the luma spans h by v chroma samples' worth), or
// a one-channel grey JPEG when grey. Throws std::runtime_error when libjpeg fails.
std::vector<uint8_t> EncodeJpeg(const CarrierCanvas& c, int h, int v, int quality, bool progressive, bool grey = false);
// The JPEG as libjpeg decodes it with its defaults, as the picture readers do: the canvas a carrier
// converted from it starts as.
CarrierCanvas DecodeJpeg(const std::vector<uint8_t>& jpeg);
// The same with another IDCT (a J_DCT_METHOD) and, without fancy upsampling, libjpeg's merged upsampler.
CarrierCanvas DecodeJpeg(const std::vector<uint8_t>& jpeg, int dctMethod, bool fancyUpsampling);

} // namespace quillmark
