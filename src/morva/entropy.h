// The entropy pool: bytes from the user's mouse movements, mixed into every salt block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmark {

struct EntropyState {
    std::vector<uint8_t> EntropyPool;                  // oldest first, at most 251 bytes
    float LastX = 0, LastY = 0;                        // LastMousePosition
    std::string RndText;                               // "RND n%", empty until the first accepted movement
    std::function<void(const std::string&)> OnRndText; // the window shows the meter through this
};

constexpr size_t kEntropyPoolSize = 251;

// The process-wide pool.
EntropyState& Entropy();

// Feeds one pointer position. A repeat of the last accepted position adds nothing; X and Y are rounded
// half to even and their XOR's low byte is appended. While the pool is filling, RndText is updated
// (and OnRndText called); once full, the oldest byte is dropped and the meter left alone.
void AddMouseEntropy(EntropyState& e, float x, float y);
inline void AddMouseEntropy(float x, float y) {
    AddMouseEntropy(Entropy(), x, y);
}

// Back to the start-of-process state (tests).
void ResetEntropy(EntropyState& e);

} // namespace quillmark
