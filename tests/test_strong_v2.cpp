// The strong form's second version on plain canvases: the keyed shuffle, the salt and the frame round
// trip, what the changes may and may not do, and the reader's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "hiding/payload_limits.h"
#include "known_answers.h"
#include "morva/entropy.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "pictures/bmp.h"
#include "pictures/low_bits.h"
#include "strong/stc.h"
#include "strong/strong_v2.h"
#include "support/picture_files.h"

using namespace quillmark;
using quillmark::testing::CountingRandom;
using quillmark::testing::Hex;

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

std::string Blake2b256(std::span<const uint8_t> bytes) {
    uint8_t digest[32];
    crypto_generichash(digest, sizeof digest, bytes.data(), bytes.size(), nullptr, 0);
    return Hex(digest, sizeof digest);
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

// The keyed order as the format defines it, walked one pixel at a time: every pixel in the keyed
// shuffle's order, the salt region's left out, its three samples in turn.
std::vector<uint8_t> WalkedKeyedBits(const CarrierBits& bits, const V2OrderKeys& keys) {
    const uint64_t m = static_cast<uint64_t>(bits.PixelCount());
    const SampleShuffle keyed(m, keys.Shuffle), saltPlaces = SaltShuffle(m);
    std::vector<bool> salt(m);
    for (uint32_t t = 0; t < kV2SaltPixels; ++t)
        salt[saltPlaces(t)] = true;
    std::vector<uint8_t> y;
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t p = keyed(i);
        if (salt[p]) continue;
        for (uint32_t s = 3 * p; s < 3 * p + 3; ++s)
            y.push_back(static_cast<uint8_t>((bits.LowBits[s >> 3] >> (s & 7)) & 1));
    }
    return y;
}

CarrierBits RandomBits(int32_t w, int32_t h, uint64_t seed) {
    CarrierCanvas c(w, h);
    std::mt19937_64 rng(seed);
    for (uint8_t& b : c.Bgr)
        b = static_cast<uint8_t>(rng());
    return Bits(c);
}

// The first place in the keyed order (after the first) that holds a salt pixel.
uint32_t FirstSaltPlace(const CarrierBits& bits, const V2OrderKeys& keys) {
    const uint64_t m = static_cast<uint64_t>(bits.PixelCount());
    const SampleShuffle keyed(m, keys.Shuffle), saltPlaces = SaltShuffle(m);
    std::set<uint32_t> salt;
    for (uint32_t t = 0; t < kV2SaltPixels; ++t)
        salt.insert(saltPlaces(t));
    uint32_t i = 1;
    while (!salt.count(keyed(i)))
        ++i;
    return i;
}

// Chunks meet at multiples of the chunk's size; the second thread takes some of them.
TEST(StrongV2, GatheredKeyedBitsAreTheWalkedOnes) {
    struct Case {
        int32_t w, h;
        size_t chunk; // 0: as many pixels as the first salt pixel's place in the keyed order, + delta
        int delta;
        bool threaded;
    };
    const Case cases[] = {
        {48, 48, 97, 0, true},        // chunks of uneven sizes, the last one short
        {48, 48, 1, 0, true},         // a chunk per pixel: the salt region's make empty chunks
        {255, 257, 4096, 0, true},    // 65535 pixels: the shuffle's domain barely larger
        {145, 113, 1000, 0, true},    // 16385 pixels: the domain nearly twice as large
        {145, 113, 1 << 16, 0, true}, // one chunk: no second thread
        {301, 203, 0, 0, true},       // a chunk begins at a salt pixel
        {301, 203, 0, 1, true},       // ... ends at one
        {301, 203, 0, -1, true},      // ... holds one second
        {301, 203, 0, 0, false},      {1024, 1024, 1 << 16, 0, true}, // as a read takes a large carrier
    };
    StrongKeys keys;
    FillKeys(keys, 4);
    const V2OrderKeys order = DeriveV2OrderKeys(keys);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " chunk " << c.chunk << " delta " << c.delta
                                          << (c.threaded ? " threaded" : ""));
        const CarrierBits bits = RandomBits(c.w, c.h, static_cast<uint64_t>(c.w));
        const std::vector<uint8_t> walked = WalkedKeyedBits(bits, order);
        V2Gathering how;
        how.ChunkPixels = c.chunk ? c.chunk : FirstSaltPlace(bits, order) + static_cast<size_t>(c.delta);
        how.Threaded = c.threaded;
        EXPECT_EQ(GatherV2KeyedBits(bits, order, walked.size(), how), walked);
        EXPECT_EQ(GatherV2KeyedBits(bits, order, 1000, how),
                  std::vector<uint8_t>(walked.begin(), walked.begin() + 1000));
    }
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
    for (const V2Gathering how : {V2Gathering{97, true}, V2Gathering{size_t{1} << 16, false}})
        EXPECT_EQ(ReadV2Frame(bits, keys, how), frame) << "chunks of " << how.ChunkPixels;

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

TEST(StrongV2, ChangesGoTheWayTheirNeighboursWent) {
    // Free directions follow the neighbours' and the other colours'; a coin toss would agree half the time.
    const CarrierCanvas cover = Photo(301, 203, 8);
    CarrierCanvas stego = cover;
    StrongKeys keys;
    FillKeys(keys, 6);
    ASSERT_EQ(EmbedV2(stego, V2Costs(cover), StrongSalt{}, keys,
                      RandomFrame(static_cast<size_t>(V2FrameCapacity(301, 203) / 2), 5)),
              V2Embed::Done);
    size_t pairs = 0, agree = 0;
    auto count = [&](size_t a, size_t b) {
        const int da = stego.Bgr[a] - cover.Bgr[a], db = stego.Bgr[b] - cover.Bgr[b];
        if (da == 0 || db == 0) return;
        ++pairs;
        agree += da == db;
    };
    for (int32_t y = 0; y < 203; ++y)
        for (int32_t x = 301 / 8 + 1; x + 1 < 301; ++x) { // off the saturated columns, where one way is forced
            const size_t s = 3 * (static_cast<size_t>(y) * 301 + static_cast<size_t>(x));
            count(s, s + 1);
            count(s + 1, s + 2);
            count(s, s + 3);
        }
    ASSERT_GT(pairs, 300u);
    EXPECT_GT(static_cast<double>(agree) / static_cast<double>(pairs), 0.9);
}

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

TEST(PayloadLimits, LowRiskFollowsTheContent) {
    // A flat picture hides nothing unseen, a noisy one much; neither limit exceeds its capacity.
    CarrierCanvas flat(300, 200);
    std::fill(flat.Bgr.begin(), flat.Bgr.end(), uint8_t{90});
    const PayloadLimits none = MeasurePayloadLimits(flat);
    EXPECT_EQ(none.PlainLowRisk, 0);
    EXPECT_EQ(none.StrongLowRisk, 0);
    EXPECT_GT(none.StrongCapacity, 0);

    CarrierCanvas noisy(300, 200);
    std::mt19937_64 rng(1);
    for (uint8_t& v : noisy.Bgr)
        v = static_cast<uint8_t>(rng());
    const PayloadLimits some = MeasurePayloadLimits(noisy);
    EXPECT_GT(some.PlainLowRisk, 0);
    EXPECT_GT(some.StrongLowRisk, 2 * some.PlainLowRisk);
    EXPECT_LE(some.StrongLowRisk, some.StrongCapacity);
}

// The worked example's carrier in doc/format.md.
CarrierCanvas ExampleCover() {
    CarrierCanvas c(64, 48);
    for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x)
            c.SetPixel(x, y, static_cast<uint8_t>(10 * x + 3 * (x * y % 7)),
                       static_cast<uint8_t>(16 * y + 5 * ((x + 2 * y) % 5)),
                       static_cast<uint8_t>(7 * (x + y) + 11 * (x * y % 3)));
    return c;
}

TEST(StrongV2, KnownAnswer) {
    // At the product's derivation cost, pinned: the example a second implementation follows. The
    // writer's choices are pinned too (the stego bitmap beside the document), though another writer may
    // choose other changes that read the same.
    ResetEntropy(Entropy());
    CountingRandom rnd;
    SetRandomSourceForTesting(&rnd);
    const CarrierCanvas cover = ExampleCover();
    StrongSalt salt;
    for (uint8_t& b : salt)
        b = static_cast<uint8_t>(Random().Below(256));
    StrongKeys keys;
    DeriveStrongKeys("Tulip garden 42", salt, keys);
    const std::string record = std::string("TEXT") + '\0' + "Hi" + "FILE" + '\0' + '\0';
    const std::string frame = StrongSealPayload(record, keys);
    CarrierCanvas stego = cover;
    size_t changes = 0;
    ASSERT_EQ(EmbedV2(stego, V2Costs(cover), salt, keys, frame, nullptr, &changes), V2Embed::Done);
    SetRandomSourceForTesting(nullptr);

    const SampleShuffle saltPlaces = SaltShuffle(3072);
    const V2OrderKeys order = DeriveV2OrderKeys(keys);
    std::ostringstream values;
    values << "salt " << Hex(salt.data(), salt.size()) << "\nsalt places";
    for (uint32_t t = 0; t < 4; ++t)
        values << ' ' << saltPlaces(t);
    values << "\nkeys " << Hex(keys.Bytes.data(), 64) << "\norder";
    for (uint32_t r : order.Shuffle)
        values << ' ' << std::hex << r;
    values << " length seed " << order.LengthSeed << " frame seed " << order.FrameSeed << " mask " << order.LengthMask
           << std::dec << "\nframe " << Hex(reinterpret_cast<const uint8_t*>(frame.data()), frame.size())
           << "\nchanges " << changes << "\n";
    const SampleShuffle keyed(3072, order.Shuffle);
    values << "keyed";
    for (uint32_t j = 0; j < 6; ++j)
        values << ' ' << keyed(j);
    values << "\ncolumns";
    for (uint32_t c : StcColumns(order.FrameSeed, 4, kV2CodeHeight))
        values << ' ' << c;
    values << "\n";
    const std::string expected =
        "salt 000102030405060708090a0b0c0d0e0f\n"
        "salt places 2114 1565 325 1790\n"
        "keys 3aa5b2099adf081f61fa0eab276ffaf04d11db24d37617bdd9320c0d923678e3"
        "c9fc4d22ed38716a8d2fe137f6e79a1e0e803fdb10b411579f33a15e1ad89f10\n"
        "order f8ceeb3a a59a5444 431bf08a fdd1c34 length seed 2b68343ea36aabce frame seed 79737e365356a0bb "
        "mask c2dbb37f\n"
        "frame 302d827241d057f9a49fb063e9d1edea453ef00ecd108afab876534a80f43fde460127a3efcf79e2fe00efd2a49a46f0"
        "404142434445464748494a4b4c4d4e4f50515253545556575dfef880055946fcd9820a271dc2e9a7ed9e00141dec95fb7df3"
        "4a611d54b5b85d84ab0c94e255563096aae32c698633f04ab8b3eab646f0\n"
        "changes 253\n"
        "keyed 1334 598 1405 167 1591 2270\n"
        "columns 81 85 113 111\n";
    EXPECT_EQ(values.str(), expected);

    const std::string bmp = EncodeBitmap(stego);
    std::ifstream file(QUILLMARK_V2_EXAMPLE, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // After a deliberate change of the writer's choices, QUILLMARK_WRITE_EXAMPLE=1 writes the new bitmap.
    if (std::getenv("QUILLMARK_WRITE_EXAMPLE")) std::ofstream(QUILLMARK_V2_EXAMPLE, std::ios::binary) << bmp;
    EXPECT_TRUE(bmp == stored) << "the stego bitmap differs from " << QUILLMARK_V2_EXAMPLE;

    CarrierBits bits;
    PullLowBits(stego, bits);
    EXPECT_EQ(ReadV2Salt(bits), salt);
    StrongKeys again;
    DeriveStrongKeys("Tulip garden 42", ReadV2Salt(bits), again);
    const std::string found = ReadV2Frame(bits, again);
    EXPECT_EQ(found, frame);
    EXPECT_EQ(StrongUnsealPayload(found, again).Data, record);
}

// Known answers on carriers the worked example cannot speak for (doc/format.md, section 6, its further
// examples): an odd pixel count, whose shuffle domain has an odd number of bits (the halves differ), and
// an odd frame region; and four segments, whose bounds and message shares round down, with products
// beyond 32 bits. The keys are given rather than derived (the first example pins the derivation), the
// frame is any N bytes: byte i is i mod 251. Pinned: what a reader computes from the picture's size and
// the keys alone, the frame it reads back, and the writer's changes (their count and a digest of the
// stego samples), which no reader needs but which move with any change of the codes a reader uses.
struct LargerExample {
    int32_t w, h;
    size_t frameBytes;
    std::string expected;
};

// Cover: R = 10 x + 3 (x y mod 7), G = 16 y + 5 ((x + 2 y) mod 5), B = 7 (x + y) + 11 (x y mod 3), mod 256.
CarrierCanvas FormulaCover(int32_t w, int32_t h) {
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int64_t xy = int64_t{x} * y;
            c.SetPixel(x, y, static_cast<uint8_t>(10 * x + 3 * (xy % 7)),
                       static_cast<uint8_t>(16 * y + 5 * ((x + 2 * y) % 5)),
                       static_cast<uint8_t>(7 * (x + y) + 11 * (xy % 3)));
        }
    return c;
}

std::string LargerExampleValues(const LargerExample& e) {
    const CarrierCanvas cover = FormulaCover(e.w, e.h);
    StrongKeys keys;
    for (size_t i = 0; i < keys.Bytes.size(); ++i)
        keys.Bytes[i] = static_cast<uint8_t>(i);
    StrongSalt salt;
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<uint8_t>(0xA0 + i);
    std::string frame(e.frameBytes, '\0');
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<char>(i % 251);

    CountingRandom rnd;
    SetRandomSourceForTesting(&rnd);
    CarrierCanvas stego = cover;
    size_t changes = 0;
    const V2Embed embedded = EmbedV2(stego, V2Costs(cover), salt, keys, frame, nullptr, &changes);
    SetRandomSourceForTesting(nullptr);
    if (embedded != V2Embed::Done) return "not embedded";

    const uint64_t m = static_cast<uint64_t>(e.w) * static_cast<uint64_t>(e.h);
    const SampleShuffle saltPlaces = SaltShuffle(m);
    const V2OrderKeys order = DeriveV2OrderKeys(keys);
    const SampleShuffle keyed(m, order.Shuffle);
    std::ostringstream v;
    v << "P0";
    for (uint32_t t = 0; t < 4; ++t)
        v << ' ' << saltPlaces(t);
    v << "\norder" << std::hex;
    for (uint32_t r : order.Shuffle)
        v << ' ' << r;
    v << " length seed " << order.LengthSeed << " frame seed " << order.FrameSeed << " mask " << order.LengthMask
      << std::dec << "\nP1";
    for (uint32_t t = 0; t < 4; ++t)
        v << ' ' << keyed(t);
    const size_t elements = 3 * (m - kV2SaltPixels - kV2LengthPixels), bits = 8 * e.frameBytes;
    v << "\nframe region " << elements << " elements, capacity " << V2FrameCapacity(e.w, e.h) << " bytes\nsegments";
    const StcCode code = V2Code(order.FrameSeed);
    for (size_t s = 0; s < StcSegmentCount(elements, code); ++s) {
        const StcSegment seg = StcSegmentOf(s, elements, bits, code);
        v << " [" << seg.FirstElement << " +" << seg.Elements << ", bits " << seg.FirstBit << " +" << seg.Bits << ']';
    }
    // The cover itself read as a frame of this length: the code alone, no writer's choice in it.
    const std::vector<uint8_t> keyedBits =
        GatherV2KeyedBits(Bits(cover), order, 3 * (m - kV2SaltPixels), V2Gathering{});
    std::string coverRead(e.frameBytes, '\0');
    const std::vector<uint8_t> message =
        StcExtract(std::span(keyedBits).subspan(3 * kV2LengthPixels), bits, V2Code(order.FrameSeed));
    for (size_t i = 0; i < message.size(); ++i)
        coverRead[i / 8] = static_cast<char>(coverRead[i / 8] | message[i] << (i % 8));
    v << "\ncover read " << Blake2b256(std::span(reinterpret_cast<const uint8_t*>(coverRead.data()), coverRead.size()));
    CarrierBits stegoBits;
    PullLowBits(stego, stegoBits);
    v << "\nsalt read " << Hex(ReadV2Salt(stegoBits).data(), kV2SaltBytes) << "\nframe read back "
      << (ReadV2Frame(stegoBits, keys) == frame ? "whole" : "wrong") << "\nchanges " << changes << "\nstego digest "
      << Blake2b256(stego.Bgr) << "\n";
    return v.str();
}

TEST(StrongV2, KnownAnswersOnLargerCarriers) {
    const char* const order = "order dcdb3f2 f5850d9c e9ffa124 96ac299 length seed de4796c0b4a419cd frame seed "
                              "9b99cfdea5e78b35 mask 86dc7e68\n";
    const std::string odd = std::string("P0 7070 6365 18061 2985\n") + order +
                            "P1 6704 7751 4469 9308\n"
                            "frame region 55407 elements, capacity 3462 bytes\n"
                            "segments [0 +55407, bits 0 +8008]\n"
                            "cover read eba81c618011dccf53e3ce3d774246862cca962df45369af1e160c4b40c120bd\n"
                            "salt read a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n"
                            "frame read back whole\n"
                            "changes 1734\n"
                            "stego digest a2d6cfee047b014404d307444db716fcd05801978ac21d11e4b4debca9f39629\n";
    const std::string fourSegments =
        std::string("P0 1855267 625757 901111 430087\n") + order +
        "P1 1302188 2003600 1726949 100698\n"
        "frame region 6294183 elements, capacity 393386 bytes\n"
        "segments [0 +1573545, bits 0 +8001] [1573545 +1573546, bits 8001 +8002] [3147091 +1573546, bits 16003 +8002] "
        "[4720637 +1573546, bits 24005 +8003]\n"
        "cover read ad67412ce759aa5ba164bdb8aadf6077722e4a4bd4b1a941bc44fa90a9433fd7\n"
        "salt read a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n"
        "frame read back whole\n"
        "changes 4383\n"
        "stego digest ba32e5c4de05b07d3bdef4cd1cb3e80d17cf817f79eb63ca9692ec4f768e2f6d\n";
    const LargerExample examples[] = {
        {5, 4001, 1001, odd},
        {1451, 1447, 4001, fourSegments},
    };
    for (const LargerExample& e : examples) {
        SCOPED_TRACE(::testing::Message() << e.w << " x " << e.h);
        EXPECT_EQ(LargerExampleValues(e), e.expected);
    }
}

} // namespace
