// The strong form's second version on plain canvases: the keyed shuffle, the salt and the frame round
// trip, what the changes may and may not do, and the reader's refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hiding/low_bits.h"
#include "hiding/strong_v2.h"

using namespace quillmark;

namespace {

// A textured picture with saturated patches (0 and 255, where one direction would wrap) and a flat one.
CarrierCanvas Photo(int32_t w, int32_t h, uint64_t seed) {
    std::mt19937_64 rng(seed);
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = c.At(x, y);
            for (int k = 0; k < 3; ++k) {
                const int base = (x * 3 + y * 5 + k * 40) % 256;
                int v = base + static_cast<int>(rng() % 21) - 10;
                if (x < w / 8) v = (y % 2) ? 0 : 255; // saturated
                if (y < h / 8) v = 128;               // flat
                p[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return c;
}

void FillKeys(StrongKeys& keys, uint8_t start) {
    for (size_t i = 0; i < keys.Bytes.size(); ++i)
        keys.Bytes[i] = static_cast<uint8_t>(start + 7 * i);
}

std::string RandomFrame(size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

CarrierBits Bits(const CarrierCanvas& c) {
    CarrierBits b;
    PullLowBits(c, b);
    return b;
}

TEST(SampleShuffle, IsAPermutationForAwkwardSizes) {
    for (uint64_t m : {1ull, 2ull, 3ull, 5ull, 1000ull, 4097ull, 65536ull, 65537ull}) {
        const SampleShuffle p(m, {1, 2, 3, 4});
        std::vector<bool> seen(m);
        for (uint64_t i = 0; i < m; ++i) {
            const uint32_t v = p(static_cast<uint32_t>(i));
            ASSERT_LT(v, m);
            ASSERT_FALSE(seen[v]) << "m=" << m;
            seen[v] = true;
        }
    }
}

TEST(SampleShuffle, KeysChangeTheOrder) {
    const SampleShuffle a(100000, {1, 2, 3, 4}), b(100000, {1, 2, 3, 5});
    int same = 0;
    for (uint32_t i = 0; i < 1000; ++i)
        same += a(i) == b(i);
    EXPECT_LT(same, 10);
}

struct RoundTripCase {
    int32_t w, h;
    double share; // of the form's capacity
};

class StrongV2RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StrongV2RoundTrip, SaltAndFrameComeBackAndChangesStayInRange) {
    const auto [w, h, share] = GetParam();
    const CarrierCanvas cover = Photo(w, h, 7);
    CarrierCanvas stego = cover;
    StrongKeys keys;
    FillKeys(keys, 3);
    StrongSalt salt;
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<uint8_t>(0xA0 + i);
    const auto size = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(V2FrameCapacity(w, h)) * share));
    const std::string frame = RandomFrame(size, 11);
    size_t changes = 0;
    ASSERT_EQ(EmbedV2(stego, V2Costs(cover), salt, keys, frame, nullptr, &changes), V2Embed::Done);

    const CarrierBits bits = Bits(stego);
    EXPECT_EQ(ReadV2Salt(bits), salt);
    EXPECT_EQ(ReadV2Frame(bits, keys), frame);

    size_t differ = 0;
    for (size_t i = 0; i < cover.Bgr.size(); ++i) {
        const int d = stego.Bgr[i] - cover.Bgr[i];
        ASSERT_LE(std::abs(d), 1) << "sample " << i; // +-1 only, never a wrap
        differ += d != 0;
    }
    EXPECT_EQ(differ, changes);
    // Coding: well under one change per two frame bits, the rate of replacing bits.
    EXPECT_LT(changes, 4 * frame.size() + 200);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StrongV2RoundTrip,
                         ::testing::Values(RoundTripCase{48, 48, 0.5}, RoundTripCase{48, 48, 1.0},
                                           RoundTripCase{301, 203, 0.05}, RoundTripCase{301, 203, 1.0},
                                           RoundTripCase{1024, 1024, 0.02}));

TEST(StrongV2, FlatAreasAreLeftAloneAtLowPayloads) {
    const CarrierCanvas cover = Photo(400, 400, 5);
    CarrierCanvas stego = cover;
    StrongKeys keys;
    FillKeys(keys, 9);
    ASSERT_EQ(EmbedV2(stego, V2Costs(cover), StrongSalt{}, keys, RandomFrame(500, 1)), V2Embed::Done);
    size_t inFlat = 0;
    for (int32_t y = 10; y < 400 / 8 - 10; ++y) // away from the textured rows' reach
        for (int32_t x = 0; x < 400; ++x)
            for (int k = 0; k < 3; ++k)
                inFlat += stego.At(x, y)[k] != cover.At(x, y)[k];
    // Only the salt region's fixed places may fall there.
    EXPECT_LE(inFlat, 40u);
}

TEST(StrongV2, WrongKeysFindNothingAndTooLargeChangesNothing) {
    const CarrierCanvas cover = Photo(200, 150, 3);
    CarrierCanvas stego = cover;
    StrongKeys keys, other;
    FillKeys(keys, 1);
    FillKeys(other, 2);
    const std::string frame = RandomFrame(300, 4);
    ASSERT_EQ(EmbedV2(stego, V2Costs(cover), StrongSalt{}, keys, frame), V2Embed::Done);
    const std::string found = ReadV2Frame(Bits(stego), other);
    EXPECT_NE(found, frame);

    CarrierCanvas untouched = cover;
    EXPECT_EQ(EmbedV2(untouched, V2Costs(cover), StrongSalt{}, keys,
                      RandomFrame(static_cast<size_t>(V2FrameCapacity(200, 150)) + 1, 4)),
              V2Embed::TooLarge);
    EXPECT_EQ(untouched.Bgr, cover.Bgr);

    EXPECT_EQ(V2FrameCapacity(30, 30), 0); // too small for the regions
    CarrierCanvas tiny = Photo(30, 30, 1);
    EXPECT_EQ(ReadV2Frame(Bits(tiny), keys), "");
}

TEST(StrongV2, StoppingReportsStopped) {
    const CarrierCanvas cover = Photo(300, 300, 2);
    CarrierCanvas stego = cover;
    StrongKeys keys;
    FillKeys(keys, 5);
    EXPECT_EQ(EmbedV2(stego, V2Costs(cover), StrongSalt{}, keys, RandomFrame(1000, 2), [](float) { return false; }),
              V2Embed::Stopped);
}

} // namespace
