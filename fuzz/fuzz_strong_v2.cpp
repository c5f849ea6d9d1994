// The strong form's second version. Read: arbitrary low bits of a small carrier through the whole
// reader (salt, derivation, length, frame, tag); nothing may escape but He3Error, and a frame found never
// exceeds the capacity. Write: arbitrary bytes as a frame embedded in a textured picture must come back
// exactly, with every sample changed by at most one and none wrapped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "morva/random.h"
#include "morva/strong_seal.h"
#include "pictures/low_bits.h"
#include "strong/strong_v2.h"

namespace {

using namespace quillmark;

// A textured picture whose samples include 0 and 255, where one direction would wrap.
CarrierCanvas Picture(int32_t w, int32_t h, uint8_t seed) {
    CarrierCanvas c(w, h);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& v : c.Bgr) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 16;
        v = static_cast<uint8_t>(r % 7 == 0 ? (r & 1) * 255 : r);
    }
    return c;
}

void Read(int32_t w, int32_t h, const uint8_t* data, size_t size) {
    CarrierBits bits;
    {
        CarrierCanvas c(w, h);
        for (size_t i = 0; i < c.Bgr.size(); ++i)
            c.Bgr[i] = size ? data[i % size] >> (i / size % 8) : 0;
        PullLowBits(c, bits);
    }
    StrongKeys keys;
    DeriveStrongKeys("fuzz", ReadV2Salt(bits), keys);
    const std::string frame = ReadV2Frame(bits, keys);
    if (static_cast<int64_t>(frame.size()) > V2FrameCapacity(w, h)) std::abort();
    if (frame.empty()) return;
    try {
        StrongUnsealPayload(frame, keys);
    } catch (const He3Error&) {
    }
}

void Write(int32_t w, int32_t h, uint8_t seed, const uint8_t* data, size_t size) {
    const std::string frame(reinterpret_cast<const char*>(data), size);
    const CarrierCanvas cover = Picture(w, h, seed);
    CarrierCanvas stego = cover;
    StrongKeys keys;
    for (size_t i = 0; i < keys.Bytes.size(); ++i)
        keys.Bytes[i] = static_cast<uint8_t>(seed + i);
    StrongSalt salt{};
    salt[0] = seed;
    const V2Embed result = EmbedV2(stego, V2Costs(cover), salt, keys, frame);
    if (frame.empty() || static_cast<int64_t>(size) > V2FrameCapacity(w, h)) {
        if (result != V2Embed::TooLarge || stego.Bgr != cover.Bgr) std::abort();
        return;
    }
    if (result != V2Embed::Done) std::abort();
    for (size_t i = 0; i < cover.Bgr.size(); ++i) {
        const int d = stego.Bgr[i] - cover.Bgr[i];
        if (d < -1 || d > 1) std::abort();
    }
    CarrierBits bits;
    PullLowBits(stego, bits);
    if (ReadV2Salt(bits) != salt || ReadV2Frame(bits, keys) != frame) std::abort();
}

} // namespace

// Each read derives a key: at the product's cost of 128 MiB the fuzzer would try two inputs a second.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetStrongCostForTesting(1, 8192);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t w = 40 + data[1] % 32, h = 40 + data[2] % 32;
    if (data[0] & 1)
        Write(w, h, data[0], data + 3, size - 3);
    else
        Read(w, h, data + 3, size - 3);
    return 0;
}
