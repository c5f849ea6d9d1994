// The strong form's pieces: the carrier salt, the key derivation with the fixed cost (pinned once), and
// the sealed payload with its authentication.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "known_answers.h"
#include "morva/entropy.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "pictures/canvas.h"
#include "plain/placement.h"

using namespace quillmark;
using quillmark::testing::CountingRandom;
using quillmark::testing::Hex;

namespace {

std::string Hex(std::string_view s) {
    return quillmark::testing::Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The carrier of the worked example in doc/format.md: R = 10 x, G = 16 y, B = 7 (x + y), each mod 256.
CarrierCanvas ExampleCarrier() {
    CarrierCanvas c(24, 16);
    for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x)
            c.SetPixel(x, y, static_cast<uint8_t>(10 * x), static_cast<uint8_t>(16 * y),
                       static_cast<uint8_t>(7 * (x + y)));
    return c;
}

StrongSalt SaltOf(const CarrierCanvas& c) {
    return StrongCarrierSalt(c.W, c.H, c.Bgr);
}

const std::string kRecord = std::string("TEXT") + '\0' + "Hi" + "FILE" + '\0' + '\0';

class StrongSeal : public ::testing::Test {
protected:
    void SetUp() override { ResetEntropy(Entropy()); }
    void TearDown() override {
        SetRandomSourceForTesting(nullptr);
        SetStrongCostForTesting(0, 0);
    }
};

} // namespace

TEST_F(StrongSeal, CarrierSaltSeesEverythingButTheLowBits) {
    const CarrierCanvas base = ExampleCarrier();
    const StrongSalt salt = SaltOf(base);

    CarrierCanvas lowBits = base;
    for (size_t i = 0; i < lowBits.Bgr.size(); i += 5)
        lowBits.Bgr[i] ^= 1;
    EXPECT_EQ(SaltOf(lowBits), salt);

    CarrierCanvas bit1 = base;
    bit1.Bgr[100] ^= 2;
    EXPECT_NE(SaltOf(bit1), salt);

    // The same bytes read as 16 x 24: the size is part of the salt.
    EXPECT_NE(StrongCarrierSalt(16, 24, base.Bgr), salt);
}

TEST_F(StrongSeal, KnownAnswer) {
    // One derivation at the product's cost, pinned: a change of parameters or of the salt's bytes would
    // make every strong carrier unreadable.
    const CarrierCanvas carrier = ExampleCarrier();
    const StrongSalt salt = SaltOf(carrier);
    EXPECT_EQ(Hex(salt.data(), salt.size()), "e3e3f585b9ce0bf556f6eb452cf9ebe2");

    StrongKeys keys;
    DeriveStrongKeys("Tulip garden 42", salt, keys);
    EXPECT_EQ(Hex(keys.Bytes.data(), 32), "10b33081fac58e344ad6b1fe05004ec14f3f71f86411f6b7c38e2c30391d4d39");
    EXPECT_EQ(Hex(keys.CipherKey(), 32), "0831e055c4fdb64ecb67ca02625116245c3a118e469f5cc9012817971750aac7");

    CountingRandom rnd;
    SetRandomSourceForTesting(&rnd);
    const std::string sealed = StrongSealPayload(kRecord, keys);
    EXPECT_EQ(Hex(sealed), "203da48c0bfbee460d4609ae6e9013c1a004406b3c5224e14d9e7f65cc5038df" // salt block
                           "202122232425262728292a2b2c2d2e2f3031323334353637"                 // nonce
                           "6144970e0ca39e0330aae063ba7bbffbb52fb2cc629ee58e12319e82668a2c98c758060d0e89"
                           "16c5b03664b67478f34b8acc5010dffe" // tag
                           "38df");
    const Unsealed opened = StrongUnsealPayload(sealed, keys);
    EXPECT_EQ(opened.Data, kRecord);
    EXPECT_EQ(opened.UnsealStatus, 0);

    // The first pixel under the position key.
    PositionGenerator g;
    StartPlacement(g, carrier, keys.PositionKey());
    EXPECT_EQ(g.CurrentX, 19);
    EXPECT_EQ(g.CurrentY, 8);
}

TEST_F(StrongSeal, FrameAndAuthentication) {
    SetStrongCostForTesting(1, 8192);
    StrongKeys keys, otherKeys;
    const StrongSalt salt = SaltOf(ExampleCarrier());
    DeriveStrongKeys("Tulip garden 42", salt, keys);
    DeriveStrongKeys("Tulip garden 43", salt, otherKeys);

    const std::string sealed = StrongSealPayload(kRecord, keys);
    const size_t l = static_cast<uint8_t>(sealed[0]);
    const std::string container = He3CompressText(kRecord);
    ASSERT_EQ(sealed.size(), l + kStrongNonceSize + container.size() + kStrongTagSize + 2);
    EXPECT_EQ(sealed[sealed.size() - 2], sealed[l - 2]);
    EXPECT_EQ(sealed[sealed.size() - 1], sealed[l - 1]);
    EXPECT_EQ(sealed.find(container), std::string::npos) << "the container must not be stored in clear";
    EXPECT_EQ(StrongSealPayload("", keys), "");

    auto flipped = [&](size_t at, uint8_t mask) {
        std::string s = sealed;
        s[at] = static_cast<char>(s[at] ^ mask);
        return s;
    };
    struct Case {
        const char* name;
        std::string sealed;
        const StrongKeys* keys;
        int16_t status;
    } cases[] = {
        {"whole", sealed, &keys, 0},
        {"other passphrase", sealed, &otherKeys, kUnsealTagFailed},
        {"ciphertext bit", flipped(l + kStrongNonceSize + 3, 0x10), &keys, kUnsealTagFailed},
        {"tag bit", flipped(sealed.size() - 3, 0x01), &keys, kUnsealTagFailed},
        {"nonce bit", flipped(l + 5, 0x80), &keys, kUnsealTagFailed},
        {"salt byte (authenticated too)", flipped(7, 0x04), &keys, kUnsealTagFailed},
        {"check byte", flipped(sealed.size() - 1, 0x01), &keys, 40},
        {"salt length beyond the data", flipped(0, 0xFF), &keys, 40},
        {"plain form", SealPayload(kRecord), &keys, 40}, // its body is too short for nonce and tag
        {"empty", "", &keys, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Unsealed opened = StrongUnsealPayload(c.sealed, *c.keys);
        EXPECT_EQ(opened.UnsealStatus, c.status);
        EXPECT_EQ(opened.Data, c.status == 0 ? kRecord : "");
    }
}

// The salt block's length is drawn among those with which the frame fits the size given: a frame that
// fits with the shortest salt block always fits, and the lengths that fit are all drawn.
TEST_F(StrongSeal, SaltBlockLengthIsDrawnFromWhatFits) {
    class SeededRandom : public RandomSource {
    public:
        uint32_t Below(uint32_t n) override { return static_cast<uint32_t>(rng_() % n); }

    private:
        std::mt19937_64 rng_{7};
    } seeded;
    SetRandomSourceForTesting(&seeded);
    SetStrongCostForTesting(1, 8192);
    StrongKeys keys;
    DeriveStrongKeys("Tulip garden 42", SaltOf(ExampleCarrier()), keys);
    const size_t rest = kStrongNonceSize + He3CompressText(kRecord).size() + kStrongTagSize + 2;
    struct Case {
        const char* name;
        size_t longest, fewest, most; // the salt block's lengths that must all be drawn, and no other
    } cases[] = {
        {"no limit", SIZE_MAX, kShortestSaltBlock, kLongestSaltBlock},
        {"room for the shortest only", rest + kShortestSaltBlock, kShortestSaltBlock, kShortestSaltBlock},
        {"room for four lengths", rest + kShortestSaltBlock + 3, kShortestSaltBlock, kShortestSaltBlock + 3},
        {"room for every length", rest + kLongestSaltBlock + 100, kShortestSaltBlock, kLongestSaltBlock},
        {"too small for any: the caller refuses", rest + kShortestSaltBlock - 1, kShortestSaltBlock, kLongestSaltBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> drawn(256);
        for (int i = 0; i < 2000; ++i) {
            const std::string sealed = StrongSealPayload(kRecord, keys, c.longest);
            const size_t l = static_cast<uint8_t>(sealed[0]);
            ASSERT_EQ(sealed.size(), rest + l);
            drawn[l] = true;
        }
        for (size_t l = 0; l < drawn.size(); ++l)
            EXPECT_EQ(drawn[l], l >= c.fewest && l <= c.most) << "length " << l;
    }
}
