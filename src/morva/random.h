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
};

// The source in use: the system generator unless a test installed another.
RandomSource& Random();
// Installs a source (nullptr restores the system generator). The caller keeps ownership.
void SetRandomSourceForTesting(RandomSource* source);

} // namespace quillmark
