#include "hiding/payload_limits.h"

#include <algorithm>

#include "plain/placement.h"
#include "strong/costs.h"

namespace quillmark {

namespace {

// Samples below this cost count as textured (HILL costs: a busy patch is well below 1, a smooth one
// near it, one beside a flat patch far above).
constexpr float kTexturedCost = 1.0f;
// Payload bits per textured sample up to which the benchmark's detectors stay at AUC <= 0.60, measured
// at these very sizes (`--payloads low`) on crops of 512 x 512 and 1024 x 1024 of its photos, which have
// two thirds of their samples textured or more. The strong form, at 0.42-0.44 % of the plain capacity:
// the colour rich model at 0.57 on either size (0.59 hidden into the JPEG), every other detector at
// 0.51 or less; at 1 % the rich model reaches 0.64. The plain form: WS at 0.62 with 0.06 % on the larger
// crops and 0.83 with 0.25 %, so two thirds of that, about 0.04 %, which is near the smallest payload a
// megapixel takes (its salt block alone is 32 to 255 bytes).
constexpr double kPlainBitsPerTextured = 0.0005;
constexpr double kStrongBitsPerTextured = 0.006;

int64_t Bytes(double samples, double bitsPerSample) {
    return static_cast<int64_t>(samples * bitsPerSample / 8);
}

} // namespace

PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs) {
    size_t textured = 0;
    const uint16_t limit = ToBfloat16(kTexturedCost);
    for (uint16_t c : costs.Cost) // non-negative bfloat16 values order like their bits (sign bit masked)
        textured += (c & 0x7FFF) < limit;
    PayloadLimits l;
    l.PlainCapacity = LargestFittingPayload(canvas.W, canvas.H);
    l.StrongCapacity = V2FrameCapacity(canvas.W, canvas.H);
    l.PlainLowRisk = std::min(l.PlainCapacity, Bytes(static_cast<double>(textured), kPlainBitsPerTextured));
    l.StrongLowRisk = std::min(l.StrongCapacity, Bytes(static_cast<double>(textured), kStrongBitsPerTextured));
    return l;
}

PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas) {
    return MeasurePayloadLimits(canvas, V2Costs(canvas));
}

} // namespace quillmark
