// +-1 embedding over a whole array of samples in a keyed order, on the syndrome-trellis coder: what the
// coder's tests and benchmarks drive it with. The product embeds region by region in strong_v2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pictures/canvas.h"
#include "strong/costs.h"
#include "strong/stc.h"

namespace quillmark {

// Positions of the code to sample indices; uninitialised and huge-page backed like a canvas, as a 36 M
// sample carrier's order takes 144 MB.
using SampleOrder = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// A keyed order of n elements: a Fisher-Yates shuffle of 0 .. n-1 driven by 64-bit words from random.
// For i = n-1 down to 1, j is drawn uniformly from 0 .. i by Lemire's method (r = next word, m = r (i+1)
// as a 128-bit product; while the low half of m is below 2^64 mod (i+1), draw again; j = the high half)
// and elements i and j swap. The result maps a position in the code to the index of its sample. Any
// deterministic generator fed from a derived key gives both sides the same order.
SampleOrder KeyedPermutation(size_t n, const std::function<uint64_t()>& random);

// +-1 embedding of the message into the low bits of 8-bit samples. Position i of the code is sample
// order[i] (order a permutation of the samples' indices, or empty for the samples' own order).
// rhoPlus / rhoMinus: the cost of adding / subtracting 1 at each sample index; a change that would
// wrap (+1 at 255, -1 at 0) is wet whatever its given cost. The binary problem on the low bits has
// rho = min(rhoPlus, rhoMinus); where an element must flip, the cheaper direction is applied, and a
// tie (equal costs) is broken by a bit from random, 1 for +1 (each word gives 64 ties, lowest bit first). Samples
// change only on Ok; changeCount (if given) receives the number of changed samples.
StcStatus EmbedPlusMinus(std::span<uint8_t> samples, std::span<const float> rhoPlus, std::span<const float> rhoMinus,
                         std::span<const uint32_t> order, std::span<const uint8_t> message, const StcCode& code,
                         const std::function<uint64_t()>& random, size_t* changeCount = nullptr);

// The same with one cost for both directions (HILL's), which saves a cost array and a cache miss per
// sample: a change that would wrap is wet as above, and every other change is a tie.
StcStatus EmbedPlusMinus(std::span<uint8_t> samples, std::span<const float> rho, std::span<const uint32_t> order,
                         std::span<const uint8_t> message, const StcCode& code, const std::function<uint64_t()>& random,
                         size_t* changeCount = nullptr);

// The k message bits that EmbedPlusMinus put into samples with the same order and code.
std::vector<uint8_t> ExtractPlusMinus(std::span<const uint8_t> samples, std::span<const uint32_t> order, size_t k,
                                      const StcCode& code);

// The costs per direction from symmetric costs: a change that would wrap (+1 at 255, -1 at 0) is wet
// (infinite), every other one costs rho. plus and minus may be rho itself for one of them.
void SplitWetCosts(std::span<const uint8_t> samples, std::span<const float> rho, std::span<float> plus,
                   std::span<float> minus);

// HILL costs as floats, before the product rounds them to bfloat16.
std::vector<float> HillCostsAsFloats(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels,
                                     int32_t bandRows = kHillBandRows);

} // namespace quillmark
