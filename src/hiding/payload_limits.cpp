#include "hiding/payload_limits.h"

#include <algorithm>

#include "hiding/costs.h"
#include "hiding/placement.h"

namespace quillmark {

namespace {

// Samples below this cost count as textured (HILL costs: a busy patch is well below 1, a smooth one
// near it, one beside a flat patch far above).
constexpr float kTexturedCost = 1.0f;
// Payload bits per textured sample up to which the benchmark's detectors stay at AUC <= 0.60 (its
// clean-against-clean row is at 0.57). Its photos have two thirds of their samples textured on average;
// the strong form's colour rich model was at 0.66 with 0.01 bits a sample and the plain form's WS at
// 0.94, so the sizes are set well below: 0.4 % and 0.1 % of a sample on such a photo.
constexpr double kPlainBitsPerTextured = 0.0015;
constexpr double kStrongBitsPerTextured = 0.006;

int64_t Bytes(double samples, double bitsPerSample) {
    return static_cast<int64_t>(samples * bitsPerSample / 8);
}

} // namespace

PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs) {
    size_t textured = 0;
    const uint16_t limit = ToBfloat16(kTexturedCost);
    for (uint16_t c : costs) // non-negative bfloat16 values order like their bits
        textured += c < limit;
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

int64_t LowRiskCeiling(int64_t w, int64_t h, bool strong) {
    return Bytes(static_cast<double>(w) * static_cast<double>(h) * 3,
                 strong ? kStrongBitsPerTextured : kPlainBitsPerTextured);
}

} // namespace quillmark
