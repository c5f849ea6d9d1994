// How much a picture takes in each form, and how much it hides with little risk of being told from a
// clean photo by standard steganalysis: a size from the picture's own content, calibrated on the
// project's detectability benchmark (bench/detect), where the detectors stayed near chance below it.
#pragma once

#include <cstdint>

#include "hiding/canvas.h"
#include "hiding/strong_v2.h"

namespace quillmark {

struct PayloadLimits {
    int64_t PlainCapacity = 0, PlainLowRisk = 0;   // sealed payload bytes of the plain form
    int64_t StrongCapacity = 0, StrongLowRisk = 0; // frame bytes of the strong form
};

// From costs (V2Costs of the canvas).
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs);
PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas);

// The most that can be low-risk in a form on a w x h picture, whatever its content: a payload above it
// needs no costs to be called risky.
int64_t LowRiskCeiling(int64_t w, int64_t h, bool strong);

} // namespace quillmark
