// Windows-1252: the single-byte character set in which text, file names and passphrases are hidden.
// Plain C++ so that the engine, the command-line tool and the window share one table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

struct Cp1252Result {
    std::string bytes;           // one byte per character
    std::optional<char32_t> bad; // the first character that Windows-1252 cannot hold
    size_t badIndex = 0;         // its position, in code points
};

// The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of
// the same number, both ways, so that every byte string survives a round trip.
std::optional<unsigned char> ToCp1252(char32_t c);
char32_t FromCp1252(unsigned char b);

// Converts UTF-32 text; stops at nothing, but reports the first character that does not fit (its
// byte becomes '?').
Cp1252Result EncodeCp1252(std::u32string_view text);
std::u32string DecodeCp1252(std::string_view bytes);

// UTF-8 helpers for the command-line tool and file names. Invalid UTF-8 sequences decode as U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);
// Convenience: UTF-8 in, Windows-1252 out (with the first unrepresentable character reported).
Cp1252Result Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view bytes);
// "U+20AC '€'" style name of a character for messages.
std::string DescribeCharacter(char32_t c);

} // namespace quillmark
