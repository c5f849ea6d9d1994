// The set of taken pixels, one bit each, with a summary level of full 64-bit words so that
// "the smallest free index from i upward" stays cheap even when the carrier is nearly full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/canvas.h"

namespace quillmark {

class UsedPixelTable {
public:
    // All n pixels free.
    void Reset(int64_t n);
    int64_t Size() const { return size_; }
    int64_t FreeCount() const { return size_ - taken_; }
    bool Taken(int64_t i) const { return (words_[static_cast<size_t>(i >> 6)] >> (i & 63)) & 1; }
    void Prefetch(int64_t i) const { __builtin_prefetch(words_.data() + (i >> 6)); }
    // Marks i, which must be free, as taken.
    void Take(int64_t i);
    // The smallest free index j with from <= j < Size(), or -1.
    int64_t FindFreeFrom(int64_t from) const;

private:
    int64_t size_ = 0;
    int64_t taken_ = 0;
    // bit set = taken; bits past size_ are set. Huge pages when large: every word gets touched.
    std::vector<uint64_t, UninitializedAllocator<uint64_t>> words_;
    std::vector<uint64_t> full_; // bit w set = words_[w] is all taken; bits past the last word are set
};

} // namespace quillmark
