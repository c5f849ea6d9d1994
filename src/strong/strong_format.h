// The strong form's version 2 as doc/format.md (section 6) fixes it: every number a reader must share
// with the writer. Changing any of them changes the format: carriers written before can no longer be
// read, so a change here is a new version, never a tuning. Memory bounds, batch sizes and thread
// choices of the code that reads and writes it live beside that code and may change freely.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morva/strong_seal.h" // the derivation's cost, salt, key, nonce and tag sizes (shared with version 1)

namespace quillmark {

// Regions, in pixels: the salt region at public places, then the keyed order's length region; the
// frame region is every other pixel.
constexpr size_t kV2SaltPixels = 1024;
constexpr size_t kV2LengthPixels = 512;
// The salt the keys are derived with, carried by the salt region: 128 bits.
constexpr size_t kV2SaltBytes = kStrongSaltSize;
static_assert(kV2SaltBytes == 16);
// The frame's length, masked, carried by the length region.
constexpr int kV2LengthBits = 32;
// The smallest carrier: the two regions and 6 pixels (16 frame elements at least).
constexpr uint64_t kV2MinPixels = kV2SaltPixels + kV2LengthPixels + 6;
// Frame bits per element of the frame region, at most one for this many: a reader refuses a length
// N > floor(3 (m - 1536) / 16). Beyond half, +-1 coding gains nothing over replacing bits, and every
// payload there is plainly visible.
constexpr int kV2MaxRateDivisor = 2;

// The syndrome-trellis code of every region: its height h, and the most elements one segment holds
// (S = max(1, ceil(n' / kV2SegmentLength)) segments). Both decide which bits a reader multiplies with
// which columns.
constexpr int kV2CodeHeight = 7;
constexpr size_t kV2SegmentLength = size_t{1} << 21;
// The salt region's code seed; the other two come from the derived keys.
constexpr uint64_t kV2SaltSeed = 0;

// The public shuffle's round keys are these 16 ASCII bytes as four little-endian 32-bit words.
inline constexpr char kV2SaltShuffleLabel[] = "Quillmark salt v";
// BLAKE2b keyed with the position key over these 18 ASCII bytes gives the keyed order, the codes' seeds
// and the length mask.
inline constexpr char kV2OrderLabel[] = "Quillmark order v2";
static_assert(sizeof kV2SaltShuffleLabel - 1 == 16 && sizeof kV2OrderLabel - 1 == 18);

} // namespace quillmark
