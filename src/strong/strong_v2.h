// The strong form's second version: the sealed frame of the first version, carried by changes of +1 or
// -1 chosen by content-adaptive costs and coded with syndrome-trellis codes, so that a payload costs few
// changes and those go where the picture's own texture hides them. doc/format.md has the layout and a
// worked example.
//
// The samples are the canvas's bytes (B G R, pixel by pixel, rows top down), n = 3 W H of them. The
// regions are made of whole pixels, each giving its three samples in turn:
//   - Salt region: 1024 pixels at public places (a fixed shuffle), carrying the 16-byte salt that the
//     keys are derived with. A reader finds it without the passphrase; its bits look like any others.
//   - Keyed order: every other pixel, in a shuffle keyed by the derived keys. Its first 512 pixels
//     carry the frame's length (32 bits, masked); the rest carry the frame.
// Each region is its own syndrome-trellis code (height 7). The reader needs only the low bits. Pixels
// rather than samples are shuffled so that the writer's lookups of samples and costs in keyed order
// take one cache miss for three samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/strong_seal.h"
#include "pictures/canvas.h"
#include "pictures/low_bits.h"
#include "strong/stc.h"
#include "strong/strong_format.h"

namespace quillmark {

// A keyed permutation of 0 .. m-1 (m <= 2^32): a four-round unbalanced Feistel network over the
// smallest power of two (at least 4) that holds m, with cycle walking (Black and Rogaway, "Ciphers with
// arbitrary finite domains", CT-RSA 2002). Evaluated per element, so no order is ever stored.
class SampleShuffle {
public:
    SampleShuffle(uint64_t m, const std::array<uint32_t, 4>& roundKeys);
    uint32_t operator()(uint32_t i) const { return WalkOn(Rounds(i)); }
    // out[k] = the image of first + k, for k < count (first + count <= Size()): the first pass of
    // every element in one loop the compiler vectorises, then the rounds of those that walk on, all of
    // them at a time.
    void Images(uint32_t first, size_t count, uint32_t* out) const;
    uint64_t Size() const { return m_; }

private:
    // Murmur3's 32-bit finaliser (Appleby): a fast mix in which every input bit reaches every output bit.
    static uint32_t Mix32(uint32_t h) {
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }
    uint32_t Rounds(uint32_t v) const {
        uint32_t left = v >> rightBits_, right = v & rightMask_;
        left = (left + Mix32(right ^ keys_[0])) & leftMask_;
        right = (right + Mix32(left ^ keys_[1])) & rightMask_;
        left = (left + Mix32(right ^ keys_[2])) & leftMask_;
        right = (right + Mix32(left ^ keys_[3])) & rightMask_;
        return left << rightBits_ | right;
    }
    void FirstPass(uint32_t first, size_t count, uint32_t* out) const;
    __attribute__((target("avx2"))) void FirstPassAvx2(uint32_t first, size_t count, uint32_t* out) const;
    // v[k] = Rounds(v[k]) for k < count, vectorised the same way.
    void RoundsOver(uint32_t* v, size_t count) const;
    __attribute__((target("avx2"))) void RoundsOverAvx2(uint32_t* v, size_t count) const;
    uint32_t WalkOn(uint32_t v) const {
        while (v >= m_)
            v = Rounds(v);
        return v;
    }
    uint64_t m_;
    std::array<uint32_t, 4> keys_;
    int rightBits_;
    uint32_t leftMask_, rightMask_;
};

// The public shuffle that places the salt region, for a carrier of m pixels.
SampleShuffle SaltShuffle(uint64_t m);

// The code of every region: the format's height and segment length, with a region's seed.
StcCode V2Code(uint64_t seed);

// What the keyed order and the codes take from the derived keys: BLAKE2b-512 keyed with the position
// key (bytes 0 .. 31 of the derivation) over the 18 ASCII bytes "Quillmark order v2".
struct V2OrderKeys {
    std::array<uint32_t, 4> Shuffle{}; // round keys of the keyed order
    uint64_t LengthSeed = 0;           // H_hat of the length's code
    uint64_t FrameSeed = 0;            // H_hat of the frame's code
    uint32_t LengthMask = 0;           // XORed onto the frame's length
};
V2OrderKeys DeriveV2OrderKeys(const StrongKeys& keys);

// The largest frame, in bytes, a w x h carrier takes in this form (0 when it is too small for the form).
int64_t V2FrameCapacity(int64_t w, int64_t h);

// The salt a reader finds in the low bits (any carrier with at least kV2SaltPixels pixels).
StrongSalt ReadV2Salt(const CarrierBits& bits);

// How a reader gathers the keyed order's low bits: a chunk of the shuffle's domain at a time, in order,
// and with Threaded a second thread gathering the chunks ahead while the reader decodes (only once the
// frame's length is accepted, and only when there are two chunks or more). Every choice gives the same bits.
struct V2Gathering {
    size_t ChunkPixels = size_t{1} << 14;
    bool Threaded = true;
};

// The frame under keys, or "" when the length found is 0 or beyond the capacity (a wrong passphrase,
// or no carrier of this form).
std::string ReadV2Frame(const CarrierBits& bits, const StrongKeys& keys, const V2Gathering& how = {});

// The low bits of the keyed order's first count samples (length region, then frame region), one per
// byte, gathered as ReadV2Frame gathers them; count at most 3 (m - kV2SaltPixels). Empty when the
// carrier is too small for the form.
std::vector<uint8_t> GatherV2KeyedBits(const CarrierBits& bits, const V2OrderKeys& keys, size_t count,
                                       const V2Gathering& how);

// Cost of changing each sample by one, as bfloat16 (see HillCosts): computed before any change. With
// Directed (side information, see jpeg_side_info.h) each cost's sign bit, otherwise unused, names the
// one direction allowed: set for -1, clear for +1. Otherwise either direction that does not wrap.
// kKeepCost is for a sample the regions should leave alone: far above any HILL cost (a whole frame's
// changes cost less), so that the code changes it only when nothing else carries the message, yet finite,
// so that it never makes the code fail as a wet sample at a segment's first bits could.
constexpr float kKeepCost = 1e20f;
// A directed cost's sign bit (set: -1 only), and the cost's own bits below it.
constexpr uint16_t kCostDownBit = 0x8000;
constexpr uint16_t kCostMagnitude = 0x7FFF;
struct SampleCosts {
    std::vector<uint16_t, UninitializedAllocator<uint16_t>> Cost;
    bool Directed = false;
};
SampleCosts V2Costs(const CarrierCanvas& canvas);

enum class V2Embed { Done, TooLarge, Stopped };

// Embeds salt, length and frame into canvas with costs (V2Costs of the canvas as it was). Directions
// where both are allowed come from Random(). progress (if given) hears the share done, 0 .. 1, and may
// return false to stop: the canvas is then partly changed and must not be saved. TooLarge: the frame
// exceeds V2FrameCapacity, and nothing changed.
V2Embed EmbedV2(CarrierCanvas& canvas, const SampleCosts& costs, const StrongSalt& salt, const StrongKeys& keys,
                std::string_view frame, const std::function<bool(float)>& progress = nullptr,
                size_t* changeCount = nullptr);

} // namespace quillmark
