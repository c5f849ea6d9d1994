// The side information of a JPEG carrier from any bytes: the first two choose the canvas's size, the
// rest is the file. Rows must come top down, each once, with finite values; side information that is
// refused leaves the costs exactly as they were, and given, it sets directions and no cost.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "strong/jpeg_side_info.h"
#include "strong/strong_v2.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96;
    const std::span<const uint8_t> jpeg(data + 2, size - 2);

    // The canvas: the unrounded picture rounded, as a decoder would give it, so that the side
    // information is taken; a ramp when there is none.
    CarrierCanvas canvas(w, h);
    for (size_t i = 0; i < canvas.Bgr.size(); ++i)
        canvas.Bgr[i] = static_cast<uint8_t>(i * 7 + (i / 3) % 5);
    int32_t next = 0;
    const bool decoded = JpegPrecoverRows(jpeg, w, h, [&](int32_t y, const float* bgr) {
        if (y != next++) std::abort();
        for (int32_t i = 0; i < 3 * w; ++i) {
            if (!std::isfinite(bgr[i])) std::abort();
            canvas.Bgr[static_cast<size_t>(y) * 3 * w + i] =
                static_cast<uint8_t>(std::lround(std::clamp(bgr[i], 0.0f, 255.0f)));
        }
        return true;
    });
    if (decoded ? next != h : next != 0 && next != h) std::abort();

    SampleCosts costs = V2Costs(canvas);
    const SampleCosts plain = costs;
    if (!ApplyJpegSideInformation(jpeg, canvas, costs)) {
        if (costs.Directed || costs.Cost != plain.Cost) std::abort();
        return 0;
    }
    if (!costs.Directed) std::abort();
    for (size_t i = 0; i < costs.Cost.size(); ++i)
        if ((costs.Cost[i] & 0x7FFF) != plain.Cost[i]) std::abort();
    return 0;
}
