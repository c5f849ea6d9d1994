/*
 * Converts between Windows-1252 bytes, Unicode code points and UTF-8, always passing through
 * UTF-32: Utf8ToCp1252 decodes UTF-8 and then encodes to single bytes, and Cp1252ToUtf8 does the
 * reverse. Only bytes 0x80..0x9F need the kHigh table; every other byte is its own code point.
 */
#include "hiding/cp1252.h"

#include <cstdio>

namespace quillmark {

namespace {

// 0x80..0x9F; the five undefined bytes keep their C1 code points.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

std::optional<unsigned char> ToCp1252(char32_t c) {
    // Below 0x80 and from 0xA0 to 0xFF both sets agree. Anything else is found only by a linear
    // search of the 32 table entries.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

char32_t FromCp1252(unsigned char b) {
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
}

Cp1252Result EncodeCp1252(std::u32string_view text) {
    Cp1252Result r;
    r.bytes.reserve(text.size());
    // Every character yields exactly one byte, so bytes.size() equals text.size(). Only the first
    // character that does not fit is recorded, because r.bad is set from then on.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = ToCp1252(text[i]);
        if (!b && !r.bad) {
            r.bad = text[i];
            r.badIndex = i;
        }
        r.bytes.push_back(static_cast<char>(b.value_or('?')));
    }
    return r;
}

std::u32string DecodeCp1252(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.push_back(FromCp1252(static_cast<unsigned char>(c)));
    return out;
}

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    // The lead byte fixes the sequence length. A byte that cannot start a sequence, such as a
    // stray continuation byte, becomes U+FFFD on its own.
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut short by the end of the input fails here without reading past it.
        bool ok = i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // This rejects overlong forms, for example C0 80, which gives 0, below the minimum 0x80
        // for two bytes. It also rejects values past U+10FFFF and surrogates. A failure consumes
        // only the lead byte, so E2 82 'A' decodes as U+FFFD, U+FFFD, 'A'.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Bytes are chosen by code point size, not validated. For example, 0x20AC gives E0|2,
// 80|(0x82&0x3F), 80|0x2C, which is E2 82 AC.
std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Cp1252Result Utf8ToCp1252(std::string_view utf8) {
    return EncodeCp1252(DecodeUtf8(utf8));
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    return EncodeUtf8(DecodeCp1252(bytes));
}

std::string DescribeCharacter(char32_t c) {
    char buf[16];
    // The number has at least four hex digits. Controls below 0x20 and 0x7F get only the number,
    // with no quoted glyph.
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    std::string s = buf;
    if (c >= 0x20 && c != 0x7F) s += " \"" + EncodeUtf8(std::u32string(1, c)) + "\"";
    return s;
}

} // namespace quillmark
