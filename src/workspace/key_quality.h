#pragma once

#include <cstdint>
#include <string_view>

namespace quillmark {

// Rates a passphrase (Windows-1252 bytes, one per character) from 0 to 100; 0 = refused (fewer than 5
// characters, or its first k characters repeated a whole number of times). Length earns 4 points a
// character; mixed case, digits with letters and other characters each multiply by 1.5.
int16_t KeyQuality(std::string_view passphrase);

// Scores of 20 or more are accepted for hiding.
constexpr int16_t kMinimumKeyQuality = 20;

} // namespace quillmark
