/*
 * Formats grouped integers, shortens a path from its front until it fits a width the caller
 * measures, and reads a leading decimal number from a stored setting.
 */
#include "workspace/text_format.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quillmark {

std::string FormatNumber(double value, const std::string& separator) {
    const double rounded = std::round(value); // halves away from zero
    const bool negative = rounded < 0;
    std::string digits = std::to_string(static_cast<long long>(std::fabs(rounded)));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that starts a group of three counted from the right:
        // 1234567.5 rounds to 1234568, giving "1,234,568"; -0.4 rounds to -0, which is not below
        // 0, so it gives "0".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

namespace {

// Bytes of the UTF-8 character text starts with: a name loses whole characters, never half of one.
size_t FirstCharacterLength(const std::string& text) {
    size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

} // namespace

std::string ShortenPath(const std::string& path, int width, const std::function<int(const std::string&)>& measure) {
    const int available = width - 200;
    if (measure(path) < available) return path;
    // The root of the path stands where a drive would: "/" followed by "...".
    const size_t rootLength = (!path.empty() && path[0] == '/') ? 1 : 0;
    const std::string prefix = path.substr(0, rootLength) + ".../";
    std::string rest = path.substr(rootLength);
    std::string candidate = prefix + rest;
    int measured;
    // Whole leading folders go first, then single characters of the name: "/home/u/a.txt" tries
    // "/.../home/u/a.txt", then "/.../u/a.txt", "/.../a.txt" and "/.../.txt".
    do {
        measured = measure(candidate);
        if (measured >= available) {
            if (rest.empty()) break; // nothing left to drop
            const size_t slash = rest.find('/');
            if (slash != std::string::npos && slash + 1 < rest.size())
                rest = rest.substr(slash + 1);
            else
                rest = rest.substr(FirstCharacterLength(rest));
            candidate = prefix + rest;
        }
    } while (measured > available);
    return candidate;
}

int32_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    // No exponent is read, so "1e3" yields 1: strtod sees only the scanned prefix.
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    // A lone sign or point gives 0; "-.5" counts one digit and rounds to 0, and " 2.5x" rounds to
    // 2.
    if (digits == 0) return 0;
    const double v = std::strtod(text.substr(start, i - start).c_str(), nullptr);
    const double r = std::nearbyint(v); // halves to even
    // Values past the 32-bit range saturate instead of overflowing the cast.
    if (r > 2147483647.0) return INT32_MAX;
    if (r < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

} // namespace quillmark
