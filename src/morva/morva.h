// MORVA: the byte-oriented keystream generator that orders the pixels and scrambles the salt block.
// Three RC4-like permutation generators of prime sizes 463, 251 and 181, chained so that each one's
// output stirs the next. The process uses one instance (Morva()); every routine takes the stream it
// works on, so that tests and benchmarks can have their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace quillmark {

struct MorvaStream {
    uint16_t TableA[463];
    int16_t IA, JA;
    uint16_t TableB[251];
    int16_t IB, JB;
    uint16_t TableC[181];
    int16_t IC, JC;
    uint8_t CipherFeedback;   // last ciphertext byte since keying
    uint8_t PositionFeedback; // last byte the hiding engine wrote or read
};

// The process-wide generator. Not meaningful before the first key.
MorvaStream& Morva();

// Rebuilds the three tables from key (at least one byte; an empty key throws std::invalid_argument),
// zeroes all six indices and CipherFeedback. PositionFeedback is left as it was.
void MorvaSetKey(MorvaStream& s, std::span<const uint8_t> key);
// One output byte; f stirs TableA only. Allocation- and division-free, and inline: the placement
// loops make millions of steps, and a call that reloads the six indices doubles their cost.
inline uint8_t MorvaStep(MorvaStream& s, uint8_t f);
// n steps with one feedback byte into out[0..n), the same as n calls of MorvaStep(s, f), with the
// indices held in registers throughout.
inline void MorvaSteps(MorvaStream& s, uint8_t f, uint8_t* out, size_t n);
// n steps, step k fed with feedback[k], the same as n calls of MorvaStep: lets a writer, who knows
// every byte ahead, make a whole run's draws in one go across its bytes. Out of line, so that the
// loop has the registers to itself.
void MorvaStepsFed(MorvaStream& s, const uint8_t* feedback, uint8_t* out, size_t n);
template <class Feedback> inline void MorvaStepsFedBy(MorvaStream& s, Feedback feedback, uint8_t* out, size_t n);
// Cipher-feedback scrambling; MorvaDecrypt inverts MorvaEncrypt started from the same key.
uint8_t MorvaEncrypt(MorvaStream& s, uint8_t p);
uint8_t MorvaDecrypt(MorvaStream& s, uint8_t c);
// Keys from the passphrase bytes (Windows-1252, one byte per character) and sets PositionFeedback to 0.
void MorvaKeyPositions(MorvaStream& s, std::string_view passphrase);
// One byte fed with PositionFeedback, which the draw does not change.
uint8_t MorvaDraw(MorvaStream& s);
// n draws into out, the same as n calls of MorvaDraw.
inline void MorvaDraws(MorvaStream& s, uint8_t* out, size_t n) {
    MorvaSteps(s, s.PositionFeedback, out, n);
}
void MorvaSetPositionFeedback(MorvaStream& s, uint8_t b);

namespace morva_detail {

// The sums that move j stay below 4 * size: a table of residues reduces them with one load from a few
// kilobytes that stay in the first-level cache, where conditional subtractions mispredict half the time.
template <size_t N> struct Residues {
    uint16_t Of[4 * N];
    constexpr Residues() : Of{} {
        for (size_t v = 0; v < 4 * N; ++v)
            Of[v] = static_cast<uint16_t>(v % N);
    }
};
inline constexpr Residues<463> kResiduesA;
inline constexpr Residues<251> kResiduesB;
inline constexpr Residues<181> kResiduesC;

// One generator's turn: i moves on, j takes in, the two entries swap, and the entry their sum names
// is the output. Sums stay below 4N: 462+462+255, 250+250+255, 180+180+250. Unsigned, pointer-wide
// indices spare the sign extensions on the chain from one j to the next.
template <size_t N> inline size_t Turn(uint16_t* t, const uint16_t* residues, size_t& i, size_t& j, size_t in) {
    i = i + 1 == N ? 0 : i + 1;
    const size_t vi = t[i];
    j = residues[j + vi + in];
    const size_t vj = t[j];
    t[i] = static_cast<uint16_t>(vj);
    t[j] = static_cast<uint16_t>(vi);
    // vi + vj < 2N: one subtraction, undone through a sign mask, is shorter on the chain to the output
    // than the table's load. Written as a branch, it mispredicts half the time.
    static_assert(sizeof(size_t) == 8, "the mask takes the sign from bit 63");
    const size_t over = vi + vj - N;
    return t[over + (N & static_cast<size_t>(static_cast<std::make_signed_t<size_t>>(over) >> 63))];
}

struct Indices {
    size_t ia, ja, ib, jb, ic, jc;
    explicit Indices(const MorvaStream& s)
        : ia(static_cast<size_t>(s.IA)), ja(static_cast<size_t>(s.JA)), ib(static_cast<size_t>(s.IB)),
          jb(static_cast<size_t>(s.JB)), ic(static_cast<size_t>(s.IC)), jc(static_cast<size_t>(s.JC)) {}
    void StoreTo(MorvaStream& s) const {
        s.IA = static_cast<int16_t>(ia);
        s.JA = static_cast<int16_t>(ja);
        s.IB = static_cast<int16_t>(ib);
        s.JB = static_cast<int16_t>(jb);
        s.IC = static_cast<int16_t>(ic);
        s.JC = static_cast<int16_t>(jc);
    }
    uint8_t Step(MorvaStream& s, size_t f) {
        const size_t o1 = Turn<463>(s.TableA, kResiduesA.Of, ia, ja, f) & 0xFF;
        const size_t o2 = Turn<251>(s.TableB, kResiduesB.Of, ib, jb, o1);
        const size_t o3 = Turn<181>(s.TableC, kResiduesC.Of, ic, jc, o2);
        return static_cast<uint8_t>(o1 + o2 + o3);
    }
};

} // namespace morva_detail

inline uint8_t MorvaStep(MorvaStream& s, uint8_t f) {
    morva_detail::Indices x(s);
    const uint8_t out = x.Step(s, f);
    x.StoreTo(s);
    return out;
}

template <class Feedback> inline void MorvaStepsFedBy(MorvaStream& s, Feedback feedback, uint8_t* out, size_t n) {
    using namespace morva_detail;
    if (n < 2) {
        if (n == 1) out[0] = MorvaStep(s, static_cast<uint8_t>(feedback(size_t{0})));
        return;
    }
    Indices x(s);
    // Software-pipelined: one pass of the loop turns A for step k + 2, B for step k + 1 and C for step
    // k, three chains that do not wait on one another, where step by step each waits on the one before.
    size_t a0 = Turn<463>(s.TableA, kResiduesA.Of, x.ia, x.ja, feedback(size_t{0})) & 0xFF;
    size_t b0 = Turn<251>(s.TableB, kResiduesB.Of, x.ib, x.jb, a0);
    size_t a1 = Turn<463>(s.TableA, kResiduesA.Of, x.ia, x.ja, feedback(size_t{1})) & 0xFF;
    size_t k = 0;
    for (; k + 2 < n; ++k) {
        const size_t a2 = Turn<463>(s.TableA, kResiduesA.Of, x.ia, x.ja, feedback(k + 2)) & 0xFF;
        const size_t b1 = Turn<251>(s.TableB, kResiduesB.Of, x.ib, x.jb, a1);
        const size_t c0 = Turn<181>(s.TableC, kResiduesC.Of, x.ic, x.jc, b0);
        out[k] = static_cast<uint8_t>(a0 + b0 + c0);
        a0 = a1;
        a1 = a2;
        b0 = b1;
    }
    const size_t b1 = Turn<251>(s.TableB, kResiduesB.Of, x.ib, x.jb, a1);
    out[k] = static_cast<uint8_t>(a0 + b0 + Turn<181>(s.TableC, kResiduesC.Of, x.ic, x.jc, b0));
    out[k + 1] = static_cast<uint8_t>(a1 + b1 + Turn<181>(s.TableC, kResiduesC.Of, x.ic, x.jc, b1));
    x.StoreTo(s);
}

inline void MorvaSteps(MorvaStream& s, uint8_t f, uint8_t* out, size_t n) {
    MorvaStepsFedBy(
        s, [f](size_t) { return size_t{f}; }, out, n);
}

} // namespace quillmark
