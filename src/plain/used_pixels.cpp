/*
 * Keeps taken pixels as one bit each in words_, plus a summary in full_ with one bit per all-taken
 * word; Take keeps the two levels in step, and FindFreeFrom checks the starting word, then skips
 * full words through the summary.
 */
#include "plain/used_pixels.h"

#include <bit>

namespace quillmark {

void UsedPixelTable::Reset(int64_t n) {
    size_ = n;
    taken_ = 0;
    const size_t words = static_cast<size_t>((n + 63) >> 6);
    words_.assign(words, 0);
    full_.assign((words + 63) >> 6, 0);
    // Mark the tail beyond n as taken so that searches never return it.
    if (n & 63) words_.back() = ~uint64_t{0} << (n & 63);
    // Summary bits past the last word are set too, so the scan skips them: for n = 100, words = 2
    // and full_[0] gets bits 2 to 63.
    if (words & 63) full_.back() = ~uint64_t{0} << (words & 63);
    if (!words_.empty() && words_.back() == ~uint64_t{0}) full_[(words - 1) >> 6] |= uint64_t{1} << ((words - 1) & 63);
}

void UsedPixelTable::Take(int64_t i) {
    const size_t w = static_cast<size_t>(i >> 6);
    words_[w] |= uint64_t{1} << (i & 63);
    ++taken_;
    // Taking an already taken i would still count it, so FreeCount would drop below the truth.
    if (words_[w] == ~uint64_t{0}) full_[w >> 6] |= uint64_t{1} << (w & 63);
}

int64_t UsedPixelTable::FindFreeFrom(int64_t from) const {
    if (from >= size_) return -1;
    size_t w = static_cast<size_t>(from >> 6);
    uint64_t free = ~words_[w] & (~uint64_t{0} << (from & 63));
    if (free) return static_cast<int64_t>((w << 6) + std::countr_zero(free));
    // Next word that is not full, through the summary.
    ++w;
    if (w >= words_.size()) return -1;
    size_t s = w >> 6;
    // Words below w in this summary word are masked off, since they were already passed.
    uint64_t notFull = ~full_[s] & (~uint64_t{0} << (w & 63));
    while (!notFull) {
        if (++s >= full_.size()) return -1;
        notFull = ~full_[s];
    }
    const size_t word = (s << 6) + std::countr_zero(notFull);
    // The word found is not full, and its bits past size_ are set, so the index returned is below
    // size_.
    return static_cast<int64_t>((word << 6) + std::countr_zero(~words_[word]));
}

} // namespace quillmark
