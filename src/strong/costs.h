// Content-adaptive embedding costs: HILL after B. Li, M. Wang, J. Huang and X. Li, "A new cost function
// for spatial image steganography", IEEE ICIP 2014. Per colour channel: the residual of the KB high-pass
// filter, its absolute value averaged over 3 x 3, the reciprocal, averaged over 15 x 15. Textured areas
// get low costs, smooth ones high. Every filter pads the border symmetrically (the row or column at the
// edge repeated, then the ones inside: ... x1 x0 | x0 x1 ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quillmark {

// The reciprocal's bounds: a residual of zero (a flat patch) gives this cost rather than infinity, so
// that flat areas are avoided but stay usable, as in the authors' published experiments.
constexpr float kHillFlatCost = 1e10f;

// Output rows HillCosts computes at a time: its memory besides rho is four float bands of one channel
// (with the rows a band's filters reach), about 9 MB on a 4000-pixel-wide picture rather than two whole
// planes (96 MB at 12 megapixels). Any band gives the same costs.
constexpr int32_t kHillBandRows = 128;

// HILL costs of the samples of a w x h picture given as interleaved 8-bit channels (channels bytes per
// pixel, rows top to bottom without padding; a CarrierCanvas's B G R bytes are channels = 3). rho gets
// one cost per sample in the same layout; the same cost applies to +1 and -1. Each is rounded to
// bfloat16 (a float's upper 16 bits, rounded to nearest even): half the memory, a relative error below
// 0.4 %, and the whole range up to kHillFlatCost.
void HillCosts(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, std::span<uint16_t> rho,
               int32_t bandRows = kHillBandRows);

// The costs before rounding, one output row at a time: store(channel, y, row) gets row y's w costs
// of that channel.
using HillRowSink = std::function<void(int channel, int32_t y, const float* row)>;
void HillCostRows(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, int32_t bandRows,
                  const HillRowSink& store);

inline uint16_t ToBfloat16(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    u += 0x7FFF + ((u >> 16) & 1); // costs are finite and non-negative: no NaN to keep
    return static_cast<uint16_t>(u >> 16);
}
inline float FromBfloat16(uint16_t b) {
    const uint32_t u = static_cast<uint32_t>(b) << 16;
    float f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}

} // namespace quillmark
