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
// clean-against-clean row is at 0.57). Its photos have two thirds of their samples textured on average.
// The strong form: every detector at <= 0.55 with 0.0025 bits a sample, the colour rich model at 0.65
// with 0.01; so 0.4 % on such a photo. The plain form: WS at 0.77 already with 0.0025 bits a sample, so
// 0.05 %, where the trend of 0.25 % and 1 % puts it near chance.
constexpr double kPlainBitsPerTextured = 0.00075;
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

int64_t LowRiskCeiling(int64_t w, int64_t h, bool strong) {
    return Bytes(static_cast<double>(w) * static_cast<double>(h) * 3,
                 strong ? kStrongBitsPerTextured : kPlainBitsPerTextured);
}

} // namespace quillmark
