// Whether a pixel picture was decoded from a colour JPEG. libjpeg(-turbo) turns each YCbCr sample into
// R, G, B by a fixed-point conversion with clipping that can make only about a quarter of all colours; a
// clean decode has none of the others, whatever the quality, chroma sampling, upsampling or IDCT, while
// nearly every pixel a hide changes lands among them. The check needs no key and no training, and
// neither does the steganalyst's: on such a picture no change of pixels is safe.
#pragma once

#include <cstdint>

#include "pictures/canvas.h"

namespace quillmark {

struct JpegLatticeCheck {
    // Distinct colours that tell anything: not grey (every grey is on the lattice) and no channel at 0
    // or 255 (clipping puts most of those on it).
    int64_t Colours = 0;
    // Of those, the ones no decode makes.
    int64_t OffLattice = 0;
    // Enough telling colours that a picture which never was a JPEG would almost surely show many off
    // the lattice, and hardly any off it: what a clean decode gives, or one with a small hide in it.
    bool JpegBorn = false;
};

// Whether libjpeg-turbo's YCbCr-to-RGB conversion makes this colour from some Y, Cb, Cr.
bool OnJpegLattice(uint8_t r, uint8_t g, uint8_t b);

// One pass over the canvas, a table lookup a pixel (the table, 2 MB, is built once per process). A grey
// picture or one of a few flat colours is never judged JPEG-born: its colours cannot tell.
JpegLatticeCheck CheckJpegLattice(const CarrierCanvas& canvas);

} // namespace quillmark
