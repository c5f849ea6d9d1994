// How much a picture takes in each form, and how much it hides with little risk of being told from a
// clean photo by standard steganalysis: a size from the picture's own content, calibrated on the
// project's detectability benchmark (bench/detect), where the detectors stayed near chance below it.
#pragma once

#include <cstdint>
#include <string>

#include "pictures/canvas.h"
#include "pictures/jpeg_lattice.h"
#include "strong/strong_v2.h"

namespace quillmark {

// A picture whose pixels come from a JPEG has no low-risk size: the JPEG lattice shows any change.
enum class JpegBorn : uint8_t {
    No,
    ByItsColours, // a pixel picture whose colours are a JPEG decode's
    IsAJpeg,      // the carrier file is a JPEG: its bitmap or PNG copy would be the above
};

struct PayloadLimits {
    int64_t PlainCapacity = 0, PlainLowRisk = 0;   // sealed payload bytes of the plain form
    int64_t StrongCapacity = 0, StrongLowRisk = 0; // frame bytes of the strong form
    JpegBorn Jpeg = JpegBorn::No;
    JpegLatticeCheck Lattice;
    // The low-risk sizes from the content alone, as if the picture never was a JPEG: what the usual
    // detectors allow, and what a like picture that never was one would hide.
    int64_t ContentPlainLowRisk = 0, ContentStrongLowRisk = 0;
};

// From costs (V2Costs of the canvas). The one measure of the low-risk sizes: what `info` prints and what
// a hide warns with. carrierIsJpeg: the file the canvas was decoded from is a JPEG (LooksLikeJpeg), which
// decides even where its colours cannot (a grey or flat JPEG).
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs, bool carrierIsJpeg = false);
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, bool carrierIsJpeg = false);

// In plain words for the user, the same in `info`, the hide's warning and the write dialog: why the
// low-risk size is 0 and what to do instead. Empty for JpegBorn::No.
std::string JpegBornNotice(JpegBorn jpeg);

} // namespace quillmark
