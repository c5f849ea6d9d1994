/*
 * Rates a passphrase: short or periodic ones score 0, the rest get 4 points a byte, times 1.5 for
 * each of three character mixes, capped at 100.
 */
#include "workspace/key_quality.h"

#include <cmath>

namespace quillmark {

namespace {

// True when some k that divides the length, up to half of it, makes every k-byte block equal the
// first; "abab" is caught with k = 2.
bool IsRepetition(std::string_view p) {
    const size_t n = p.size();
    for (size_t k = 1; k <= n / 2; ++k) {
        if (n % k != 0) continue; // a last piece cut short counts as different
        bool same = true;
        for (size_t start = k; start < n && same; start += k)
            same = p.compare(start, k, p, 0, k) == 0;
        if (same) return true;
    }
    return false;
}

// Nearest integer, halves to even.
int64_t RoundHalfEven(double v) {
    return static_cast<int64_t>(std::nearbyint(v));
}

} // namespace

int16_t KeyQuality(std::string_view p) {
    if (p.size() < 5 || IsRepetition(p)) return 0;
    bool upper = false, lower = false, digit = false, other = false;
    for (char ch : p) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 65 && c <= 90)
            upper = true;
        else if (c >= 97 && c <= 122)
            lower = true;
        else if (c >= 48 && c <= 57)
            digit = true;
        else if (c < 48 || (c >= 58 && c <= 64) || c > 122)
            other = true;
    }
    // Five bytes with both cases, a digit and a symbol: 20, then 30, then 45, then 67.5, which
    // rounds to 68.
    int64_t s = 4 * static_cast<int64_t>(p.size());
    if (upper && lower) s = RoundHalfEven(static_cast<double>(s) * 1.5);
    if (digit && (upper || lower)) s = RoundHalfEven(static_cast<double>(s) * 1.5);
    if (other) s = RoundHalfEven(static_cast<double>(s) * 1.5);
    return static_cast<int16_t>(s > 100 ? 100 : s);
}

} // namespace quillmark
