// Uniform randomness for the salt block and the erase. The process draws from the operating system's
// cryptographic generator; tests may install a scripted source.
#pragma once

#include <cstdint>

namespace quillmark {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniform integer in [0, n), n >= 1: what floor(rnd() * n) gives for a uniform rnd() in [0, 1).
    virtual uint32_t Below(uint32_t n) = 0;
    // One fair bit.
    virtual bool Bit() { return Below(2) != 0; }
    // 64 fair bits, bit k the k-th of 64 calls of Bit(): one call where an erase needs millions.
    virtual uint64_t Bits64() {
        uint64_t v = 0;
        for (int k = 0; k < 64; ++k)
            v |= static_cast<uint64_t>(Bit()) << k;
        return v;
    }
};

// The source in use: the system generator unless a test installed another.
RandomSource& Random();
#ifdef QUILLMARK_TEST_HOOKS
// Tests only: installs a source (nullptr restores the system generator); the caller keeps ownership.
void SetRandomSourceForTesting(RandomSource* source);
#endif

} // namespace quillmark
