// Known-answer helpers: a random source whose every draw is known, and bytes as hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "morva/random.h"

namespace quillmark::testing {

// The k-th draw (from 0) answers k mod n: every salt, salt block, nonce and direction is known.
class CountingRandom : public RandomSource {
public:
    uint32_t Below(uint32_t n) override { return count_++ % n; }

private:
    uint32_t count_ = 0;
};

inline std::string Hex(const uint8_t* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

} // namespace quillmark::testing
