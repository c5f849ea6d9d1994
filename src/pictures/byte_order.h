// Integers in a file's byte order: little-endian (bitmaps, the strong form's derived words) and
// big-endian (PNG).
#pragma once

#include <cstdint>

namespace quillmark {

inline uint16_t Le16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t Le32(const uint8_t* b) {
    // Bytes above the lowest are widened to uint32_t before shifting, since b[3] << 24 on a
    // promoted int would overflow from 128 up.
    return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
inline uint64_t Le64(const uint8_t* b) {
    // The first four bytes give the low word and the next four the high one; 01 00 00 00 02 00 00
    // 00 gives 0x200000001.
    return Le32(b) | static_cast<uint64_t>(Le32(b + 4)) << 32;
}
inline uint32_t Be32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

inline void PutLe16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes at b and the high half at b + 2, so 54 becomes 36 00 00 00.
inline void PutLe32(uint8_t* b, uint32_t v) {
    PutLe16(b, static_cast<uint16_t>(v));
    PutLe16(b + 2, static_cast<uint16_t>(v >> 16));
}
// The most significant byte comes first, the reverse of PutLe32.
inline void PutBe32(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

} // namespace quillmark
