#include "morva/morva.h"

#include <stdexcept>
#include <utility>

namespace quillmark {

namespace {

// Every sum in a step is below 4 * size: a table of residues reduces it with one load from a few
// kilobytes that stay in the first-level cache, where conditional subtractions mispredict half the time.
template <int N> struct Residues {
    int16_t Of[4 * N];
    constexpr Residues() : Of{} {
        for (int v = 0; v < 4 * N; ++v)
            Of[v] = static_cast<int16_t>(v % N);
    }
};
constexpr Residues<463> kResiduesA;
constexpr Residues<251> kResiduesB;
constexpr Residues<181> kResiduesC;

template <int N> inline int Reduce(int v) {
    // v < 4N here: 462+462+255 < 4*463, 250+250+255 < 4*251, 180+180+250 < 4*181.
    if constexpr (N == 463) return kResiduesA.Of[v];
    else if constexpr (N == 251) return kResiduesB.Of[v];
    else return kResiduesC.Of[v];
}

template <int N> inline int ReduceWide(int v) {
    return Reduce<N>(v);
}

} // namespace

MorvaStream& Morva() {
    static MorvaStream stream{};
    return stream;
}

void MorvaSetKey(MorvaStream& s, std::span<const uint8_t> key) {
    if (key.empty()) throw std::invalid_argument("MorvaSetKey: empty key");
    const size_t len = key.size();
    uint8_t foldA[17] = {};
    uint8_t foldB[23] = {};
    int j = 0; // carried through all three tables

    for (int i = 0; i < 463; ++i)
        s.TableA[i] = static_cast<int16_t>(i);
    s.IA = s.JA = 0;
    for (int i = 0; i < 463; ++i) {
        j = (j + s.TableA[i] + key[static_cast<size_t>(i) % len]) % 463;
        std::swap(s.TableA[i], s.TableA[j]);
    }
    for (int i = 0; i < 463; ++i)
        foldA[i % 17] ^= static_cast<uint8_t>(s.TableA[i] & 0xFF);

    for (int i = 0; i < 251; ++i)
        s.TableB[i] = static_cast<int16_t>(i);
    s.IB = s.JB = 0;
    for (int i = 0; i < 251; ++i) {
        j = (j + s.TableB[i] + foldA[i % 17]) % 251;
        std::swap(s.TableB[i], s.TableB[j]);
    }
    for (int i = 0; i < 251; ++i)
        foldB[i % 23] ^= static_cast<uint8_t>(s.TableB[i]);

    for (int i = 0; i < 181; ++i)
        s.TableC[i] = static_cast<int16_t>(i);
    for (int i = 0; i < 181; ++i) {
        j = (j + s.TableC[i] + foldB[i % 23]) % 181;
        std::swap(s.TableC[i], s.TableC[j]);
    }
    s.IC = s.JC = 0;
    s.CipherFeedback = 0;
}

uint8_t MorvaStep(MorvaStream& s, uint8_t f) {
    int ia = s.IA + 1;
    if (ia == 463) ia = 0;
    int ja = ReduceWide<463>(s.TableA[ia] + s.JA + f);
    std::swap(s.TableA[ia], s.TableA[ja]);
    const int o1 = s.TableA[Reduce<463>(s.TableA[ja] + s.TableA[ia])] & 0xFF;
    s.IA = static_cast<int16_t>(ia);
    s.JA = static_cast<int16_t>(ja);

    int ib = s.IB + 1;
    if (ib == 251) ib = 0;
    int jb = ReduceWide<251>(s.TableB[ib] + s.JB + o1);
    std::swap(s.TableB[ib], s.TableB[jb]);
    const int o2 = s.TableB[Reduce<251>(s.TableB[jb] + s.TableB[ib])];
    s.IB = static_cast<int16_t>(ib);
    s.JB = static_cast<int16_t>(jb);

    int ic = s.IC + 1;
    if (ic == 181) ic = 0;
    int jc = ReduceWide<181>(s.TableC[ic] + s.JC + o2);
    std::swap(s.TableC[ic], s.TableC[jc]);
    const int o3 = s.TableC[Reduce<181>(s.TableC[jc] + s.TableC[ic])];
    s.IC = static_cast<int16_t>(ic);
    s.JC = static_cast<int16_t>(jc);

    return static_cast<uint8_t>(o1 + o2 + o3);
}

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
