// Side information from a JPEG carrier. A decoder computes each sample as a real number and rounds it
// to 8 bits; a carrier converted from a JPEG therefore sits a rounding error away from the picture the
// JPEG describes. Where the code flips a low bit, +1 and -1 cost alike, so the change goes toward that
// unrounded value, where it disturbs the picture least (the side-informed embedding of T. Denemark and
// J. Fridrich, "Side-informed steganography with additive distortion", IEEE WIFS 2015, takes the
// direction from the same side information). Their cost scaling by 1 - 2|e| is not used: on the
// project's detectability benchmark it let the colour rich model see more, not less, since libjpeg
// rounds luma and chroma before the colour transform and most of an R, G or B value's error is shared
// with its neighbours and channels rather than its own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "pictures/canvas.h"
#include "strong/strong_v2.h"

namespace quillmark {

// The picture a baseline or progressive Y Cb Cr JPEG describes, before any rounding: the coefficients
// dequantised, an exact floating-point inverse DCT limited to 0 .. 255, chroma brought to full size by the same
// triangle filter libjpeg's default decode uses, and the JFIF colour transform. row(y, bgr) hears each pixel row top
// down, 3 w values in B G R order, unclamped, and returns false to stop (the result is then false). False (and no call)
// for anything else: another colour space or precision, a damaged stream, a size other than w x h, chroma subsampled
// other than by 1 or 2.
bool JpegPrecoverRows(std::span<const uint8_t> jpeg, int32_t w, int32_t h,
                      const std::function<bool(int32_t y, const float* bgr)>& row);

// Whether bytes start like a JPEG file (a start-of-image marker and the next marker's lead byte).
bool LooksLikeJpeg(std::span<const uint8_t> bytes);

// Directs costs (V2Costs of canvas) when jpeg is the file the canvas was decoded from: each sample's
// direction is the one toward its unrounded value, or the other one where that would leave 0 .. 255;
// the costs themselves stay. False, with costs untouched, when there is no side information or the
// canvas does not follow the JPEG closely enough for it to mean anything (another decoder, or a
// picture changed since).
bool ApplyJpegSideInformation(std::span<const uint8_t> jpeg, const CarrierCanvas& canvas, SampleCosts& costs);

} // namespace quillmark
