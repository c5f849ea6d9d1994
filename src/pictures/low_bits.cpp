/*
 * Packs bit 0 of every B, G, R channel byte into a plane, eight channel bytes to an output byte,
 * lowest first. A LowBitPacker must be used in order: construct (sizes the plane), Append pieces
 * of any length, then Finish. Append sends whole groups of eight through GatherLowBits and holds
 * up to seven leftover bytes in carry_ until the next piece or Finish. GatherLowBits does 32 bytes
 * a step with AVX2 when the processor has it, and the rest with a multiply.
 */
#include "pictures/low_bits.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmark {

namespace {

#if defined(__x86_64__)
// 32 channel bytes a step: each byte's bit 0 is shifted up to its top bit, which movemask gathers.
__attribute__((target("avx2"))) size_t GatherLowBitsAvx2(const uint8_t* in, size_t n, uint8_t* out) {
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
        // The 16-bit shift carries each low byte's bit 0 into the high byte below its top bit, so
        // movemask sees only bit 0 of each byte.
        const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)));
        std::memcpy(out + k / 8, &mask, 4); // little-endian: byte k + m lands in bit m
    }
    // Returns the bytes done, a multiple of 32, where the scalar loop resumes.
    return k;
}
#endif

// The low bits of n / 8 * 8 bytes into n / 8 bytes.
void GatherLowBits(const uint8_t* in, size_t n, uint8_t* out) {
    size_t k = 0;
#if defined(__x86_64__)
    // Tested once, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) k = GatherLowBitsAvx2(in, n, out);
#endif
    for (; k + 8 <= n; k += 8) {
        uint64_t w;
        std::memcpy(&w, in + k, 8);
        // Gathers bit 0 of byte m into bit 56 + m (no two partial products meet).
        out[k / 8] = static_cast<uint8_t>(((w & 0x0101010101010101) * 0x0102040810204080) >> 56);
    }
}

} // namespace

LowBitPacker::LowBitPacker(CarrierBits& bits, int32_t w, int32_t h) : bits_(bits) {
    bits_.W = w;
    bits_.H = h;
    bits_.LowBits.clear();
    // Example: 10 x 1 pixels give 30 bits, so 3 whole bytes, 1 byte for the last 6 bits and 8 zero
    // bytes: 12.
    bits_.LowBits.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 8 + 9);
    out_ = bits_.LowBits.data();
}

void LowBitPacker::Append(const uint8_t* bgr, size_t n) {
    if (carried_ > 0) {
        const size_t take = std::min(n, 8 - carried_);
        std::memcpy(carry_ + carried_, bgr, take);
        carried_ += take;
        bgr += take;
        n -= take;
        // This piece could not complete the group, so its bytes wait in carry_.
        if (carried_ < 8) return;
        GatherLowBits(carry_, 8, out_++);
        carried_ = 0;
    }
    GatherLowBits(bgr, n, out_);
    out_ += n / 8;
    carried_ = n % 8;
    // Keeps the n % 8 bytes that GatherLowBits left out.
    std::memcpy(carry_, bgr + n / 8 * 8, carried_);
}

void LowBitPacker::Finish() {
    uint8_t last = 0;
    for (size_t m = 0; m < carried_; ++m)
        last |= static_cast<uint8_t>((carry_[m] & 1) << m);
    carried_ = 0;
    uint8_t* const end = bits_.LowBits.data() + bits_.LowBits.size();
    *out_ = last;
    // Zeros everything after the last byte, the eight padding bytes included.
    std::memset(out_ + 1, 0, static_cast<size_t>(end - out_ - 1));
}

void PullLowBits(const CarrierCanvas& canvas, CarrierBits& bits) {
    LowBitPacker packer(bits, canvas.W, canvas.H);
    packer.Append(canvas.Bgr.data(), canvas.Bgr.size());
    packer.Finish();
}

bool PullLowBits(const CarrierCanvas& canvas, CarrierBits& bits, std::string& error) {
    try {
        PullLowBits(canvas, bits);
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the image.";
        return false;
    }
    return true;
}

} // namespace quillmark
