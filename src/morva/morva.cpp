/*
 * Keys and runs the three chained MORVA permutation generators held in a MorvaStream. MorvaSetKey
 * shuffles each table in turn and folds one table into a short key for the next, while the output
 * bytes come from MorvaStep and the step loops in the header. The two feedback bytes share one
 * keyed state: CipherFeedback drives MorvaEncrypt and MorvaDecrypt, and PositionFeedback drives
 * MorvaDraw.
 */
#include "morva/morva.h"

#include <stdexcept>
#include <utility>

namespace quillmark {

MorvaStream& Morva() {
    static MorvaStream stream{};
    return stream;
}

// The key repeats over TableA's 463 slots, so with a 5-byte key slot 7 mixes in key[2].
void MorvaSetKey(MorvaStream& s, std::span<const uint8_t> key) {
    if (key.empty()) throw std::invalid_argument("MorvaSetKey: empty key");
    const size_t len = key.size();
    uint8_t foldA[17] = {};
    uint8_t foldB[23] = {};
    int j = 0; // carried through all three tables

    for (int i = 0; i < 463; ++i)
        s.TableA[i] = static_cast<uint16_t>(i);
    s.IA = s.JA = 0;
    for (int i = 0; i < 463; ++i) {
        j = (j + s.TableA[i] + key[static_cast<size_t>(i) % len]) % 463;
        std::swap(s.TableA[i], s.TableA[j]);
    }
    for (int i = 0; i < 463; ++i)
        foldA[i % 17] ^= static_cast<uint8_t>(s.TableA[i] & 0xFF);

    for (int i = 0; i < 251; ++i)
        s.TableB[i] = static_cast<uint16_t>(i);
    s.IB = s.JB = 0;
    for (int i = 0; i < 251; ++i) {
        j = (j + s.TableB[i] + foldA[i % 17]) % 251;
        std::swap(s.TableB[i], s.TableB[j]);
    }
    for (int i = 0; i < 251; ++i)
        foldB[i % 23] ^= static_cast<uint8_t>(s.TableB[i]);

    for (int i = 0; i < 181; ++i)
        s.TableC[i] = static_cast<uint16_t>(i);
    for (int i = 0; i < 181; ++i) {
        j = (j + s.TableC[i] + foldB[i % 23]) % 181;
        std::swap(s.TableC[i], s.TableC[j]);
    }
    s.IC = s.JC = 0;
    s.CipherFeedback = 0;
}

void MorvaStepsFed(MorvaStream& s, const uint8_t* feedback, uint8_t* out, size_t n) {
    MorvaStepsFedBy(
        s, [feedback](size_t k) { return size_t{feedback[k]}; }, out, n);
}

// Encrypt and decrypt both step with the previous ciphertext byte, so a decryptor keyed the same
// way sees the same feedback at every byte.
uint8_t MorvaEncrypt(MorvaStream& s, uint8_t p) {
    const uint8_t c = static_cast<uint8_t>(MorvaStep(s, s.CipherFeedback) ^ p);
    s.CipherFeedback = c;
    return c;
}

uint8_t MorvaDecrypt(MorvaStream& s, uint8_t c) {
    const uint8_t k = MorvaStep(s, s.CipherFeedback);
    s.CipherFeedback = c;
    return static_cast<uint8_t>(k ^ c);
}

void MorvaKeyPositions(MorvaStream& s, std::string_view passphrase) {
    // An empty passphrase reaches MorvaSetKey and throws std::invalid_argument before
    // PositionFeedback is touched.
    MorvaSetKey(s, std::span(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size()));
    s.PositionFeedback = 0;
}

uint8_t MorvaDraw(MorvaStream& s) {
    return MorvaStep(s, s.PositionFeedback);
}

void MorvaSetPositionFeedback(MorvaStream& s, uint8_t b) {
    s.PositionFeedback = b;
}

} // namespace quillmark
