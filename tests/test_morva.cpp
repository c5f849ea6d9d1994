/*
 * Tests a keyed byte generator built on three swap-shuffled tables of 463, 251 and 181 entries. A
 * reference generator written with plain `%` arithmetic is keyed and stepped beside the library's
 * MorvaStep, which holds the library's division-free step to the same outputs. Further checks
 * cover how key bytes are spread over table A, that decryption inverts encryption, how position
 * feedback feeds draws, and that batched runs equal single steps. They also cover refusal of an
 * empty key and pinned tables and draws for one passphrase. Every check keys a zero-initialised
 * MorvaStream with MorvaSetKey or MorvaKeyPositions before stepping it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "morva/morva.h"

using namespace quillmark;

namespace {

// The generator written with plain remainders, to hold the division-free step to the same values.
struct PlainMorva {
    // After keying, each table holds a permutation of 0 to its size minus one; each test compares
    // library tables against these.
    int a[463], b[251], c[181];
    // One i and one j per table, as in a swap-based stream generator; all six start at zero before
    // the first step.
    int ia = 0, ja = 0, ib = 0, jb = 0, ic = 0, jc = 0;

    // Chains three shuffles. Key bytes shuffle table a. Then a is folded into 17 XOR bytes that
    // shuffle b, and b is folded into 23 bytes that shuffle c. The key must hold at least one
    // byte, since its length is a divisor here.
    explicit PlainMorva(const std::vector<uint8_t>& key) {
        int foldA[17] = {}, foldB[23] = {};
        // j is shared and never reset, so where a's shuffle ends is where b's begins, and b's end
        // is where c's begins.
        int j = 0;
        for (int i = 0; i < 463; ++i)
            a[i] = i;
        for (int i = 0; i < 463; ++i) {
            // The key is read at i % key.size() for i below 463 only. A 16-byte key repeats 28
            // times plus 15 bytes, and bytes from index 463 on are never read.
            j = (j + a[i] + key[i % key.size()]) % 463;
            std::swap(a[i], a[j]);
        }
        for (int i = 0; i < 463; ++i)
            foldA[i % 17] ^= a[i] % 256;
        for (int i = 0; i < 251; ++i)
            b[i] = i;
        for (int i = 0; i < 251; ++i) {
            j = (j + b[i] + foldA[i % 17]) % 251;
            std::swap(b[i], b[j]);
        }
        for (int i = 0; i < 251; ++i)
            foldB[i % 23] ^= b[i];
        for (int i = 0; i < 181; ++i)
            c[i] = i;
        for (int i = 0; i < 181; ++i) {
            j = (j + c[i] + foldB[i % 23]) % 181;
            std::swap(c[i], c[j]);
        }
    }
    // Each table advances its i, adds its own entry and the stage before it (f for a, o1 for b, o2
    // for c) into j, swaps, and outputs the entry at the sum of the two swapped entries. The three
    // outputs are added modulo 256.
    int Step(int f) {
        ia = (ia + 1) % 463;
        // With f = 255 the sum reaches 462 + 462 + 255 = 1179, the largest value the reduction
        // modulo 463 must handle.
        ja = (a[ia] + ja + f) % 463;
        std::swap(a[ia], a[ja]);
        // The lookup index (a[ja] + a[ia]) reaches 924 before its reduction, and the entry found
        // is taken % 256 so that o1 is a byte.
        const int o1 = a[(a[ja] + a[ia]) % 463] % 256;
        ib = (ib + 1) % 251;
        jb = (b[ib] + jb + o1) % 251;
        std::swap(b[ib], b[jb]);
        // b's entries are below 251, so o2 needs no reduction to be a byte; likewise c's below 181
        // for o3.
        const int o2 = b[(b[jb] + b[ib]) % 251];
        ic = (ic + 1) % 181;
        jc = (c[ic] + jc + o2) % 181;
        std::swap(c[ic], c[jc]);
        const int o3 = c[(c[jc] + c[ic]) % 181];
        // The largest sum is 255 + 250 + 180 = 685, reduced here to a byte.
        return (o1 + o2 + o3) % 256;
    }
};

// Keys a fresh stream and collects count outputs fed i * 7 truncated to a byte. Two calls give
// equal vectors exactly when the keyed streams agree over those steps.
std::vector<uint8_t> Output(const std::vector<uint8_t>& key, int count) {
    MorvaStream s{};
    MorvaSetKey(s, key);
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(MorvaStep(s, static_cast<uint8_t>(i * 7)));
    return out;
}

} // namespace

TEST(Morva, StepMatchesPlainArithmeticForAnyFeedback) {
    std::mt19937 rng(42);
    // Lengths below, at and above the 463 positions of table A, so cycling, exact fill and unread
    // surplus bytes are all met.
    for (size_t keyLength : {1u, 2u, 16u, 100u, 463u, 600u}) {
        SCOPED_TRACE(keyLength);
        std::vector<uint8_t> key(keyLength);
        for (auto& k : key)
            k = static_cast<uint8_t>(rng());
        PlainMorva plain(key);
        MorvaStream s{};
        MorvaSetKey(s, key);
        // Only table A is compared directly; tables B and C are held by the 200000 outputs that
        // follow, each of which reads all three.
        for (int i = 0; i < 463; ++i)
            ASSERT_EQ(s.TableA[i], plain.a[i]);
        for (int i = 0; i < 200000; ++i) {
            // Feedback 255 stresses the largest sums of the reductions.
            const auto f = static_cast<uint8_t>(i % 5 == 0 ? 255 : rng());
            ASSERT_EQ(MorvaStep(s, f), plain.Step(f)) << "step " << i;
        }
    }
}

TEST(Morva, KeyingIsDeterministicAndTablesArePermutations) {
    const std::vector<uint8_t> key = {'s', 'e', 'c', 'r', 'e', 't'};
    EXPECT_EQ(Output(key, 1000), Output(key, 1000));
    MorvaStream s{};
    MorvaSetKey(s, key);
    std::vector<int> seen(463, 0);
    for (int v : s.TableA)
        ++seen[v];
    // There are 463 entries, so 463 counts of exactly one means each value 0 to 462 appears once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 463);
    // The two keys differ only in their last byte, and the first 64 outputs must already differ.
    EXPECT_NE(Output(key, 64), Output({'s', 'e', 'c', 'r', 'e', 'u'}, 64));
}

TEST(Morva, KeyLengthsCycleOverTheFirstTable) {
    // One byte serves all 463 positions; 16 bytes cycle 28 times and 15 more; bytes past 463 are unused.
    const std::vector<uint8_t> one = {0x5A};
    // A one-byte key repeated to 463 bytes must give the same stream as the single byte.
    EXPECT_EQ(Output(one, 500), Output(std::vector<uint8_t>(463, 0x5A), 500));

    std::vector<uint8_t> sixteen(16), cycled(463);
    for (int i = 0; i < 16; ++i)
        sixteen[i] = static_cast<uint8_t>(i * 17 + 3);
    for (int i = 0; i < 463; ++i)
        cycled[i] = sixteen[i % 16];
    EXPECT_EQ(Output(sixteen, 500), Output(cycled, 500));

    std::vector<uint8_t> longKey(700);
    for (size_t i = 0; i < longKey.size(); ++i)
        longKey[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> altered = longKey;
    for (size_t i = 463; i < altered.size(); ++i)
        altered[i] ^= 0xFF;
    // Flipping every byte from index 463 on changes nothing, and cutting the key to its first 463
    // bytes changes nothing either.
    EXPECT_EQ(Output(longKey, 500), Output(altered, 500));
    EXPECT_EQ(Output(longKey, 500), Output(std::vector<uint8_t>(longKey.begin(), longKey.begin() + 463), 500));
}

TEST(Morva, DecryptInvertsEncrypt) {
    std::mt19937 rng(7);
    const std::vector<uint8_t> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> plain(5000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = i < 1000 ? 0x41 : static_cast<uint8_t>(rng()); // a run too
    MorvaStream s{};
    MorvaSetKey(s, key);
    std::vector<uint8_t> cipher;
    for (uint8_t p : plain)
        cipher.push_back(MorvaEncrypt(s, p));
    EXPECT_NE(cipher, plain);
    // Keying again restarts the sequence, so decryption meets the same state that each byte had
    // during encryption; without it the bytes would not come back.
    MorvaSetKey(s, key);
    std::vector<uint8_t> back;
    for (uint8_t c : cipher)
        back.push_back(MorvaDecrypt(s, c));
    EXPECT_EQ(back, plain);
}

TEST(Morva, PositionFeedbackSurvivesSetKeyAndStirsDraws) {
    MorvaStream s{};
    MorvaKeyPositions(s, "passphrase");
    // Keying by passphrase leaves position feedback at zero until MorvaSetPositionFeedback sets
    // it.
    EXPECT_EQ(s.PositionFeedback, 0);
    MorvaSetPositionFeedback(s, 0x77);
    // MorvaSetKey must keep the position feedback set before it, while cipher feedback is zero
    // after it.
    MorvaSetKey(s, std::vector<uint8_t>{9, 9, 9});
    EXPECT_EQ(s.PositionFeedback, 0x77);
    EXPECT_EQ(s.CipherFeedback, 0);

    // A draw is a step fed with PositionFeedback, which it leaves alone.
    MorvaStream a{}, b{};
    MorvaKeyPositions(a, "passphrase");
    MorvaKeyPositions(b, "passphrase");
    MorvaSetPositionFeedback(a, 0x33);
    // A draw is one step fed the stored position feedback, so a draw with 0x33 set equals b's step
    // fed 0x33, and the stored value is unchanged afterwards.
    EXPECT_EQ(MorvaDraw(a), MorvaStep(b, 0x33));
    EXPECT_EQ(a.PositionFeedback, 0x33);

    // Other feedback, other stream from that draw on; the same feedback sequence replays exactly.
    MorvaStream c{}, d{};
    MorvaKeyPositions(c, "passphrase");
    MorvaKeyPositions(d, "passphrase");
    // c keeps feedback 0 and d gets 1, so their 32 draws must differ although both are keyed
    // alike.
    MorvaSetPositionFeedback(d, 1);
    std::vector<uint8_t> oc, od;
    for (int i = 0; i < 32; ++i) {
        oc.push_back(MorvaDraw(c));
        od.push_back(MorvaDraw(d));
    }
    EXPECT_NE(oc, od);
}

TEST(Morva, RunsOfStepsMatchSingleSteps) {
    // Pipelined runs against one step at a time, over run lengths around the prologue and epilogue,
    // past every index wrap: with one feedback byte per run (a reader's draws) and with a feedback
    // byte per step (a writer's run across bytes).
    const std::vector<uint8_t> key = {3, 1, 4, 1, 5, 9, 2, 6};
    MorvaStream runs{}, single{};
    MorvaSetKey(runs, key);
    MorvaSetKey(single, key);
    uint8_t f = 0;
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        // Lengths include 0, which must change nothing, and 97, which fills the buffers.
        for (size_t n : {0u, 1u, 2u, 3u, 4u, 8u, 11u, 12u, 97u}) {
            uint8_t out[97], fed[97];
            // Odd rounds feed each step its own random byte; even rounds feed one byte to the
            // whole run.
            const bool perStep = round % 2 == 1;
            for (size_t k = 0; k < n; ++k)
                fed[k] = perStep ? static_cast<uint8_t>(rng()) : f;
            if (perStep)
                MorvaStepsFed(runs, fed, out, n);
            else
                MorvaSteps(runs, f, out, n);
            for (size_t k = 0; k < n; ++k)
                ASSERT_EQ(out[k], MorvaStep(single, fed[k])) << "round " << round << ", run of " << n << ", step " << k;
            // The next run's feedback byte is this run's last output, so the runs are chained to
            // earlier results.
            if (n > 0) f = out[n - 1];
        }
        // The whole stream object is compared byte for byte after each round, so a batched run
        // must leave every field as single steps would.
        ASSERT_EQ(std::memcmp(&runs, &single, sizeof runs), 0) << "round " << round; // tables and indices
    }
}

TEST(Morva, EmptyKeyIsRefused) {
    MorvaStream s{};
    // Both ways of keying throw on an empty key instead of producing a stream.
    EXPECT_THROW(MorvaSetKey(s, std::vector<uint8_t>{}), std::invalid_argument);
    EXPECT_THROW(MorvaKeyPositions(s, ""), std::invalid_argument);
}

TEST(Morva, KnownTablesAndDrawsForAPassphrase) {
    // Pinned values: carriers written today must stay readable after any change to the generator.
    MorvaStream s{};
    MorvaKeyPositions(s, "Secret1");
    // The first eight entries of each table after keying with "Secret1".
    const int16_t a[8] = {247, 185, 78, 444, 45, 228, 318, 94};
    const int16_t b[8] = {172, 114, 58, 43, 12, 119, 118, 89};
    const int16_t c[8] = {56, 138, 113, 84, 124, 0, 154, 55};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.TableA[i], a[i]) << i;
        EXPECT_EQ(s.TableB[i], b[i]) << i;
        EXPECT_EQ(s.TableC[i], c[i]) << i;
    }
    std::vector<uint8_t> draws;
    for (int i = 0; i < 8; ++i)
        draws.push_back(MorvaDraw(s));
    // The first eight draws with position feedback left at zero after keying.
    EXPECT_EQ(draws, (std::vector<uint8_t>{66, 232, 216, 166, 28, 48, 188, 93}));
}
