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

PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, const SampleCosts& costs, bool carrierIsJpeg) {
    size_t textured = 0;
    const uint16_t limit = ToBfloat16(kTexturedCost);
    for (uint16_t c : costs.Cost) // non-negative bfloat16 values order like their bits (sign bit masked)
        textured += (c & kCostMagnitude) < limit;
    PayloadLimits l;
    l.PlainCapacity = LargestFittingPayload(canvas.W, canvas.H);
    l.StrongCapacity = V2FrameCapacity(canvas.W, canvas.H);
    l.PlainLowRisk = std::min(l.PlainCapacity, Bytes(static_cast<double>(textured), kPlainBitsPerTextured));
    l.StrongLowRisk = std::min(l.StrongCapacity, Bytes(static_cast<double>(textured), kStrongBitsPerTextured));
    l.ContentPlainLowRisk = l.PlainLowRisk;
    l.ContentStrongLowRisk = l.StrongLowRisk;
    l.Lattice = CheckJpegLattice(canvas);
    l.Jpeg = carrierIsJpeg ? JpegBorn::IsAJpeg : l.Lattice.JpegBorn ? JpegBorn::ByItsColours : JpegBorn::No;
    if (l.Jpeg != JpegBorn::No) l.PlainLowRisk = l.StrongLowRisk = 0;
    return l;
}

PayloadLimits MeasurePayloadLimits(const CarrierCanvas& canvas, bool carrierIsJpeg) {
    return MeasurePayloadLimits(canvas, V2Costs(canvas), carrierIsJpeg);
}

std::string JpegBornNotice(JpegBorn jpeg) {
    constexpr const char* kWhatInstead = "Hide in a picture that never was a JPEG instead, such as a PNG screenshot "
                                         "or a photo saved as PNG or TIFF from a camera's RAW file.";
    switch (jpeg) {
    case JpegBorn::No:
        break;
    case JpegBorn::ByItsColours:
        return std::string("This picture was once a JPEG: its colours are all ones a JPEG decoder makes, so any "
                           "change to its pixels can be detected, whatever the size (low-risk size: 0). ") +
               kWhatInstead;
    case JpegBorn::IsAJpeg:
        return std::string("This picture is a JPEG: its bitmap or PNG copy keeps the colours a JPEG decoder "
                           "makes, so any change to its pixels can be detected, whatever the size (low-risk "
                           "size: 0). ") +
               kWhatInstead;
    }
    return {};
}

} // namespace quillmark
