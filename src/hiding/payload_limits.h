// How much a picture takes in each form, and how much it hides with little risk of being told from a
// clean photo by standard steganalysis: a size from the picture's own content, calibrated on the
// project's detectability benchmark (bench/detect), where the detectors stayed near chance below it.
#pragma once

#include <cstdint>

#include "pictures/canvas.h"
#include "strong/strong_v2.h"

namespace quillmark {

struct PayloadLimits {
    int64_t PlainCapacity = 0, PlainLowRisk = 0;   // sealed payload bytes of the plain form
    int64_t StrongCapacity = 0, StrongLowRisk = 0; // frame bytes of the strong form
};

// From costs (V2Costs of the canvas). The one measure of the low-risk sizes: what `info` prints and what
// a hide warns with.
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs);
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas);

} // namespace quillmark
