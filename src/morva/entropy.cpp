/*
 * Keeps one process-wide pool of bytes from pointer positions. AddMouseEntropy rounds each new
 * position and appends the low byte of X XOR Y. Past kEntropyPoolSize it drops the oldest byte;
 * while filling, it updates the RND meter through OnRndText.
 */
#include "morva/entropy.h"

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace quillmark {

namespace {

// Nearest integer, halves to even, saturated to the 32-bit range.
int32_t RoundHalfEven(float v) {
    // NaN maps to 0 so the cast below stays defined.
    if (std::isnan(v)) return 0;
    const double d = std::nearbyint(static_cast<double>(v)); // default rounding mode is to nearest-even
    // Saturates before casting, e.g. 3e9 becomes INT32_MAX.
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

} // namespace

EntropyState& Entropy() {
    static EntropyState state;
    return state;
}

void AddMouseEntropy(EntropyState& e, float x, float y) {
    if (x == e.LastX && y == e.LastY) return;
    e.LastX = x;
    e.LastY = y;
    // Example: x 2.5 rounds to 2, y 7 stays 7, so the byte appended is 7 XOR 2 = 5.
    const uint32_t rx = static_cast<uint32_t>(RoundHalfEven(x));
    const uint32_t ry = static_cast<uint32_t>(RoundHalfEven(y));
    e.EntropyPool.push_back(static_cast<uint8_t>((ry ^ rx) & 0xFF));
    // Once the pool holds 251 bytes the meter already reads 100%, so trimming skips the update.
    if (e.EntropyPool.size() > kEntropyPoolSize) {
        e.EntropyPool.erase(e.EntropyPool.begin());
        return;
    }
    // Integer percent, e.g. 125 bytes gives 12500 / 251 = 49%.
    e.RndText = "RND " + std::to_string(e.EntropyPool.size() * 100 / kEntropyPoolSize) + "%";
    if (e.OnRndText) e.OnRndText(e.RndText);
}

void ResetEntropy(EntropyState& e) {
    e.EntropyPool.clear();
    e.LastX = e.LastY = 0;
    e.RndText.clear();
}

} // namespace quillmark
