// MORVA: the byte-oriented keystream generator that orders the pixels and scrambles the salt block.
// Three RC4-like permutation generators of prime sizes 463, 251 and 181, chained so that each one's
// output stirs the next. The process uses one instance (Morva()); every routine also exists in a form
// that takes the stream explicitly, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmark {

struct MorvaStream {
    int16_t TableA[463];
    int16_t IA, JA;
    int16_t TableB[251];
    int16_t IB, JB;
    int16_t TableC[181];
    int16_t IC, JC;
    uint8_t CipherFeedback;   // last ciphertext byte since keying
    uint8_t PositionFeedback; // last byte the hiding engine wrote or read
};

// The process-wide generator. Not meaningful before the first key.
MorvaStream& Morva();

// Rebuilds the three tables from key (at least one byte; an empty key throws std::invalid_argument),
// zeroes all six indices and CipherFeedback. PositionFeedback is left as it was.
void MorvaSetKey(MorvaStream& s, std::span<const uint8_t> key);
// One output byte; f stirs TableA only. Allocation- and division-free.
uint8_t MorvaStep(MorvaStream& s, uint8_t f);
// Cipher-feedback scrambling; MorvaDecrypt inverts MorvaEncrypt started from the same key.
uint8_t MorvaEncrypt(MorvaStream& s, uint8_t p);
uint8_t MorvaDecrypt(MorvaStream& s, uint8_t c);
// Keys from the passphrase bytes (Windows-1252, one byte per character) and sets PositionFeedback to 0.
void MorvaKeyPositions(MorvaStream& s, std::string_view passphrase);
// One byte fed with PositionFeedback, which the draw does not change.
uint8_t MorvaDraw(MorvaStream& s);
void MorvaSetPositionFeedback(MorvaStream& s, uint8_t b);

// The same on the process-wide generator.
inline void MorvaSetKey(std::span<const uint8_t> key) {
    MorvaSetKey(Morva(), key);
}
inline uint8_t MorvaStep(uint8_t f) {
    return MorvaStep(Morva(), f);
}
inline uint8_t MorvaEncrypt(uint8_t p) {
    return MorvaEncrypt(Morva(), p);
}
inline uint8_t MorvaDecrypt(uint8_t c) {
    return MorvaDecrypt(Morva(), c);
}
inline void MorvaKeyPositions(std::string_view passphrase) {
    MorvaKeyPositions(Morva(), passphrase);
}
inline uint8_t MorvaDraw() {
    return MorvaDraw(Morva());
}
inline void MorvaSetPositionFeedback(uint8_t b) {
    MorvaSetPositionFeedback(Morva(), b);
}

} // namespace quillmark
