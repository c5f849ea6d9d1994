#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "plain/placement.h"

using namespace quillmark;

namespace {

// Writes the LengthHeader and payload the way the hide operation does.
void WriteStream(PositionGenerator& g, CarrierCanvas& c, const std::string& pass, const std::vector<uint8_t>& payload) {
    StartPlacement(g, c, pass);
    const size_t l = payload.size();
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, c, static_cast<uint8_t>(l >> (8 * k)));
    for (uint8_t b : payload)
        WriteDataByte(g, c, b);
}

std::vector<uint8_t> ReadStream(const CarrierCanvas& c, const std::string& pass, size_t* header = nullptr) {
    PositionGenerator g;
    StartPlacement(g, c, pass);
    size_t l = 0;
    for (int k = 0; k < 3; ++k)
        l |= static_cast<size_t>(ReadDataByte(g, c)) << (8 * k);
    if (header) *header = l;
    std::vector<uint8_t> out;
    if (!PayloadFits(static_cast<int64_t>(l), c.W, c.H)) return out;
    for (size_t k = 0; k < l && g.PositionOverflow == 0; ++k)
        out.push_back(ReadDataByte(g, c));
    return out;
}

// Channel value i of the canvas taken pixel by pixel, R G B each: the order the pinned values below
// were computed in.
uint8_t& ChannelInRgbOrder(CarrierCanvas& c, size_t i) {
    return c.Bgr[i / 3 * 3 + static_cast<size_t>(CarrierCanvas::ByteOf(static_cast<int>(i % 3)))];
}

CarrierCanvas Noise(int w, int h, unsigned seed) {
    CarrierCanvas c(w, h);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < c.Bgr.size(); ++i)
        ChannelInRgbOrder(c, i) = static_cast<uint8_t>(rng());
    return c;
}

int TakenCount(const PositionGenerator& g) {
    int n = 0;
    for (int64_t i = 0; i < g.UsedPixels.Size(); ++i)
        n += g.UsedPixels.Taken(i);
    return n;
}

// The position a draw would pick without probing, computed on a copy of the generator.
std::pair<int, int> PeekDraw(const PositionGenerator& g) {
    MorvaStream s = *g.Stream;
    const int s1 = MorvaDraw(s), s2 = MorvaDraw(s), s3 = MorvaDraw(s), s4 = MorvaDraw(s);
    return {(256 * s1 + s2 + 1) % g.W, (256 * s3 + s4 + 1) % g.H};
}

} // namespace

TEST(Placement, ByteA5FillsThreePixelsInChannelOrder) {
    CarrierCanvas c(50, 40);
    for (auto& v : c.Bgr)
        v = 0x80; // all LSBs 0
    // While the first byte is written all draws use feedback 0, so a plain replay predicts them.
    MorvaStream own{}; // the replay must not disturb the process-wide stream g draws from
    PositionGenerator replay;
    replay.Stream = &own;
    StartPlacement(replay, c, "pass");
    std::vector<std::pair<int, int>> pixels = {{replay.CurrentX, replay.CurrentY}};
    for (int k = 0; k < 2; ++k) {
        NextPixelPosition(replay);
        pixels.emplace_back(replay.CurrentX, replay.CurrentY);
    }
    PositionGenerator g;
    StartPlacement(g, c, "pass");
    WriteDataByte(g, c, 0xA5);
    const uint8_t expected[3][3] = {{1, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    for (int p = 0; p < 3; ++p) {
        // Through GetPixel (0x00BBGGRR), which the bitmap tests tie to the file's bytes.
        const uint32_t want = (0x80u | expected[p][0]) | (0x80u | expected[p][1]) << 8 | (0x80u | expected[p][2]) << 16;
        EXPECT_EQ(c.GetPixel(pixels[p].first, pixels[p].second), want) << "pixel " << p;
    }
    EXPECT_EQ(g.ChannelIndex, 2); // the third pixel's blue waits for the next byte
    EXPECT_EQ(g.Stream->PositionFeedback, 0xA5);
}

TEST(Placement, OnlyLeastSignificantBitsChange) {
    CarrierCanvas c = Noise(64, 64, 3);
    const CarrierCanvas before = c;
    PositionGenerator g;
    std::vector<uint8_t> payload(500);
    std::mt19937 rng(9);
    for (auto& b : payload)
        b = static_cast<uint8_t>(rng());
    WriteStream(g, c, "key", payload);
    for (size_t i = 0; i < c.Bgr.size(); ++i)
        ASSERT_EQ(c.Bgr[i] | 1, before.Bgr[i] | 1) << i;
    EXPECT_NE(c.Bgr, before.Bgr);
}

TEST(Placement, HeaderIsLeastSignificantByteFirst) {
    CarrierCanvas c = Noise(40, 40, 1);
    PositionGenerator w;
    StartPlacement(w, c, "hdr");
    const uint32_t l = 1 * 65536 + 35 * 256 + 69;
    for (int k = 0; k < 3; ++k)
        WriteDataByte(w, c, static_cast<uint8_t>(l >> (8 * k)));
    PositionGenerator r;
    StartPlacement(r, c, "hdr");
    const uint8_t h0 = ReadDataByte(r, c), h1 = ReadDataByte(r, c), h2 = ReadDataByte(r, c);
    EXPECT_EQ(h0, 69);
    EXPECT_EQ(h1, 35);
    EXPECT_EQ(h2, 1);
    EXPECT_EQ(h0 + 256u * h1 + 65536u * h2, l);
}

TEST(Placement, StreamEndingOnAPixelBoundaryDrawsOneMore) {
    for (size_t l : {3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(l);
        CarrierCanvas c = Noise(30, 30, 2);
        PositionGenerator g;
        WriteStream(g, c, "boundary", std::vector<uint8_t>(l, 0x5C));
        const size_t bits = 8 * (3 + l);
        // A pixel per started three bits, plus the draw after the last bit when it completes a pixel.
        const size_t expected = (bits + 2) / 3 + (bits % 3 == 0 ? 1 : 0);
        EXPECT_EQ(TakenCount(g), static_cast<int>(expected));
    }
}

TEST(Placement, ProbingTakesTheNextFreeIndexAndWrapsToZero) {
    CarrierCanvas c(10, 10);
    PositionGenerator g;
    StartPlacement(g, c, "probe");
    auto [x, y] = PeekDraw(g);
    const int i = x + 10 * y;
    // Everything from the drawn index to the end is taken, and indices 0..2 too: 3 is next.
    for (int k = i; k < 100; ++k)
        if (!g.UsedPixels.Taken(k)) g.UsedPixels.Take(k);
    for (int k = 0; k < 3 && k < i; ++k)
        if (!g.UsedPixels.Taken(k)) g.UsedPixels.Take(k);
    NextPixelPosition(g);
    ASSERT_EQ(g.PositionOverflow, 0);
    const int expected = i > 3 ? 3 : -1;
    if (expected >= 0) {
        EXPECT_EQ(g.CurrentX + 10 * g.CurrentY, expected);
        EXPECT_TRUE(g.UsedPixels.Taken(expected));
    }

    // A taken pixel with free successors probes upward.
    PositionGenerator h;
    StartPlacement(h, c, "probe2");
    auto [x2, y2] = PeekDraw(h);
    const int i2 = x2 + 10 * y2;
    h.UsedPixels.Take(i2);
    if (i2 + 1 < 100) h.UsedPixels.Take(i2 + 1);
    NextPixelPosition(h);
    EXPECT_EQ(h.CurrentX + 10 * h.CurrentY, i2 + 2 < 100 ? i2 + 2 : h.CurrentX + 10 * h.CurrentY);
}

TEST(Placement, FullTableSetsOverflowAndStays) {
    CarrierCanvas c(7, 3);
    PositionGenerator g;
    StartPlacement(g, c, "full");
    for (int k = 1; k < 21; ++k) {
        NextPixelPosition(g);
        ASSERT_EQ(g.PositionOverflow, 0) << k;
    }
    EXPECT_EQ(TakenCount(g), 21);
    const int x = g.CurrentX, y = g.CurrentY;
    NextPixelPosition(g);
    EXPECT_EQ(g.PositionOverflow, -1);
    EXPECT_EQ(g.CurrentX, x);
    EXPECT_EQ(g.CurrentY, y);
}

TEST(Placement, CapacityEdgeEndsInOverflow) {
    // 8 (L + 2) = 3 W H passes the rule, but the stream needs 8 (L + 3) bits and one more draw.
    struct Case {
        int w, h;
    } cases[] = {{8, 1}, {16, 16}, {1, 64}, {24, 5}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.w << "x" << cs.h);
        const int64_t l = 3 * cs.w * cs.h / 8 - 2;
        ASSERT_EQ(8 * (l + 2), 3 * cs.w * cs.h);
        ASSERT_TRUE(PayloadFits(l, cs.w, cs.h));
        ASSERT_FALSE(PayloadFits(l + 1, cs.w, cs.h));
        CarrierCanvas c = Noise(cs.w, cs.h, 4);
        PositionGenerator g;
        WriteStream(g, c, "edge", std::vector<uint8_t>(static_cast<size_t>(l), 0x3C));
        EXPECT_EQ(g.PositionOverflow, -1);
    }
    EXPECT_EQ(PayloadCapacity(8, 1), 1);
    EXPECT_EQ(PayloadCapacity(1, 1), 0);
    EXPECT_EQ(PayloadCapacity(4000, 3000), 4499998);
}

TEST(Placement, SingleRowAndColumnCarriers) {
    for (auto [w, h] : {std::pair{1, 300}, std::pair{300, 1}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        CarrierCanvas c = Noise(w, h, 5);
        PositionGenerator g;
        StartPlacement(g, c, "thin");
        EXPECT_EQ(g.CurrentX + g.CurrentY * w, (w == 1 ? g.CurrentY : g.CurrentX));
        if (w * h > 10) {
            std::vector<uint8_t> payload(20, 0x99);
            CarrierCanvas d = c;
            PositionGenerator wr;
            WriteStream(wr, d, "thin", payload);
            ASSERT_EQ(wr.PositionOverflow, 0);
            EXPECT_EQ(ReadStream(d, "thin"), payload);
        } else {
            NextPixelPosition(g);
            EXPECT_EQ(g.PositionOverflow, -1);
        }
    }
}

TEST(Placement, WriteThenReadRoundTripsAndAnotherPassphraseDoesNot) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        const int w = 20 + static_cast<int>(rng() % 200), h = 20 + static_cast<int>(rng() % 200);
        CarrierCanvas c = Noise(w, h, static_cast<unsigned>(round));
        const int64_t cap = PayloadCapacity(w, h);
        // Up to 95 % of the capacity, so that the last-pixel shortfall never applies.
        std::vector<uint8_t> payload(1 + rng() % static_cast<uint32_t>(cap * 95 / 100));
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        std::string pass;
        for (int k = 1 + static_cast<int>(rng() % 30); k > 0; --k)
            pass += static_cast<char>(1 + rng() % 255);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " payload " << payload.size());
        PositionGenerator g;
        WriteStream(g, c, pass, payload);
        ASSERT_EQ(g.PositionOverflow, 0);
        size_t header = 0;
        EXPECT_EQ(ReadStream(c, pass, &header), payload);
        EXPECT_EQ(header, payload.size());

        std::string other = pass;
        other[0] = static_cast<char>(other[0] ^ 0x01);
        size_t otherHeader = 0;
        const std::vector<uint8_t> wrong = ReadStream(c, other, &otherHeader);
        EXPECT_TRUE(otherHeader != payload.size() || wrong != payload);
    }
}

TEST(UsedPixelTable, FindsTheSameIndexAsAPlainScan) {
    std::mt19937 rng(77);
    for (int64_t n : {1, 63, 64, 65, 4095, 4096, 4097, 70000}) {
        SCOPED_TRACE(n);
        UsedPixelTable t;
        t.Reset(n);
        std::vector<uint8_t> plain(static_cast<size_t>(n), 0);
        for (int64_t step = 0; step <= n; ++step) {
            const int64_t from = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
            int64_t expected = -1;
            for (int64_t j = from; j < n; ++j)
                if (!plain[j]) {
                    expected = j;
                    break;
                }
            ASSERT_EQ(t.FindFreeFrom(from), expected) << "step " << step << " from " << from;
            const int64_t take = expected >= 0 ? expected : t.FindFreeFrom(0);
            if (take < 0) {
                ASSERT_EQ(step, n); // full exactly when every index was taken once
                break;
            }
            t.Take(take);
            plain[static_cast<size_t>(take)] = 1;
        }
    }
}

TEST(Placement, PinnedLayoutOfAShortStream) {
    // Carriers written today must read the same after any change to the placement: the positions and
    // bits of a fixed stream are pinned by a checksum of the canvas and the first pixels touched.
    CarrierCanvas c(64, 48);
    PositionGenerator g;
    std::vector<uint8_t> payload(200);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    StartPlacement(g, c, "Secret1");
    EXPECT_EQ(g.CurrentX, 41); // (256 * 66 + 232 + 1) mod 64, (256 * 216 + 166 + 1) mod 48
    EXPECT_EQ(g.CurrentY, 23);
    const size_t l = payload.size();
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, c, static_cast<uint8_t>(l >> (8 * k)));
    for (uint8_t b : payload)
        WriteDataByte(g, c, b);
    uint64_t sum = 0;
    for (size_t i = 0; i < c.Bgr.size(); ++i)
        sum = sum * 31 + ChannelInRgbOrder(c, i) + i;
    EXPECT_EQ(sum, 495422562346596930u);
    EXPECT_EQ(g.CurrentX + 64 * g.CurrentY, 1187);
}

// The operations hand whole runs of bytes over; every byte must land exactly where the byte-by-byte
// routines put it, in uneven pieces, on carriers filled to overflow, and from every channel offset.
TEST(Placement, WholeRunsMatchByteByByte) {
    struct Case {
        int w, h;
        size_t payload;
        std::vector<size_t> pieces; // cycled; the header always goes byte by byte
    } cases[] = {
        {64, 48, 200, {200}},
        {64, 48, 200, {1, 7, 12, 44, 64}},
        {37, 29, 390, {5, 1, 100}}, // near the capacity: the last pixels come from probing
        {16, 16, 93, {3, 90}},      // the capacity edge: ends in an overflow, bits pile on the last pixel
        {9, 7, 60, {2, 9}},         // far beyond it
        {300, 1, 20, {20}},
        // Pieces of several runs, whose draws a second thread makes: all of them ahead of free pixels,
        // and two of them before a tail that goes byte by byte into the overflow.
        {400, 300, 40000, {17000, 3, 9000}},
        {160, 160, 9700, {9700}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.w << "x" << cs.h << " payload " << cs.payload << " first piece "
                                        << cs.pieces[0]);
        std::vector<uint8_t> payload(cs.payload);
        std::mt19937 rng(static_cast<unsigned>(cs.payload));
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        const CarrierCanvas original = Noise(cs.w, cs.h, 8);

        CarrierCanvas one = original, whole = original;
        MorvaStream s1{}, s2{};
        PositionGenerator a, b;
        a.Stream = &s1;
        b.Stream = &s2;
        b.Helper = std::make_shared<SecondCore>();
        WriteStream(a, one, "runs", payload);
        StartPlacement(b, whole, "runs");
        for (int k = 0; k < 3; ++k)
            WriteDataByte(b, whole, static_cast<uint8_t>(payload.size() >> (8 * k)));
        // A run stops after the byte that ran out of pixels; the rest then goes a byte per call.
        for (size_t at = 0, p = 0; at < payload.size(); ++p) {
            const size_t n = std::min(cs.pieces[p % cs.pieces.size()], payload.size() - at);
            const size_t done = WriteDataBytes(b, whole, std::span(payload).subspan(at, n));
            ASSERT_TRUE(done == n || (done < n && b.PositionOverflow == -1)) << done << " of " << n;
            at += done;
        }
        ASSERT_EQ(whole.Bgr, one.Bgr);
        EXPECT_EQ(std::tuple(b.CurrentX, b.CurrentY, b.ChannelIndex, b.PositionOverflow, b.Stream->PositionFeedback),
                  std::tuple(a.CurrentX, a.CurrentY, a.ChannelIndex, a.PositionOverflow, a.Stream->PositionFeedback));
        EXPECT_EQ(std::tuple(b.PixelR, b.PixelG, b.PixelB), std::tuple(a.PixelR, a.PixelG, a.PixelB));
        EXPECT_EQ(TakenCount(b), TakenCount(a));
        EXPECT_EQ(b.UsedPixels.FreeCount(), a.UsedPixels.FreeCount());
        // The streams too, to the last index: a run that drew once too often would show only here.
        EXPECT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0);

        // Read back both ways from the same canvas.
        PositionGenerator r1, r2;
        r1.Stream = &s1;
        r2.Stream = &s2;
        StartPlacement(r1, one, "runs");
        StartPlacement(r2, one, "runs");
        std::vector<uint8_t> byByte, inRuns(payload.size() + 3);
        for (size_t k = 0; k < payload.size() + 3; ++k)
            byByte.push_back(ReadDataByte(r1, one));
        for (int k = 0; k < 3; ++k)
            inRuns[static_cast<size_t>(k)] = ReadDataByte(r2, one);
        // The payload after the header, in the case's pieces.
        auto readInPieces = [&](std::vector<uint8_t>& out, auto&& read) {
            for (size_t at = 3, p = 0; at < out.size(); ++p)
                at += read(std::span(out).subspan(at, std::min(cs.pieces[p % cs.pieces.size()], out.size() - at)));
        };
        readInPieces(inRuns, [&](std::span<uint8_t> piece) { return ReadDataBytes(r2, one, piece); });
        EXPECT_EQ(inRuns, byByte);
        EXPECT_EQ(std::tuple(r2.CurrentX, r2.CurrentY, r2.ChannelIndex, r2.PositionOverflow),
                  std::tuple(r1.CurrentX, r1.CurrentY, r1.ChannelIndex, r1.PositionOverflow));

        // And from the low-bit plane alone, as a read does, the header a byte per call.
        CarrierBits bits;
        PullLowBits(one, bits);
        MorvaStream s3{};
        PositionGenerator r3;
        r3.Stream = &s3;
        StartPlacement(r3, bits, "runs");
        std::vector<uint8_t> fromPlane(payload.size() + 3);
        for (size_t k = 0; k < 3; ++k)
            ReadDataBytes(r3, bits, std::span(fromPlane).subspan(k, 1));
        readInPieces(fromPlane, [&](std::span<uint8_t> piece) { return ReadDataBytes(r3, bits, piece); });
        EXPECT_EQ(fromPlane, byByte);
        EXPECT_EQ(std::tuple(r3.CurrentX, r3.CurrentY, r3.ChannelIndex, r3.PositionOverflow),
                  std::tuple(r1.CurrentX, r1.CurrentY, r1.ChannelIndex, r1.PositionOverflow));
        if (a.PositionOverflow == 0) {
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), inRuns.begin() + 3));
        }
    }
}

// A reader hands the channel bytes over in pieces of whatever size its rows make; the plane must not
// depend on where they break, and its padding must be zero.
TEST(LowBitPacker, PiecesOfAnySizeGiveTheSamePlane) {
    for (const auto& [w, h] : {std::pair{1, 1}, {5, 3}, {37, 29}, {64, 48}}) {
        const CarrierCanvas c = Noise(w, h, static_cast<unsigned>(w));
        const size_t n = c.Bgr.size();
        std::vector<uint8_t> want((n + 7) / 8);
        for (size_t k = 0; k < n; ++k)
            want[k / 8] = static_cast<uint8_t>(want[k / 8] | (c.Bgr[k] & 1) << (k % 8));
        for (const std::vector<size_t>& pieces :
             std::vector<std::vector<size_t>>{{n}, {1}, {3, 7}, {8, 9, 31}, {33, 2}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " first piece " << pieces[0]);
            CarrierBits bits;
            bits.LowBits.assign(4, 0xFF); // whatever a plane held before is replaced
            LowBitPacker packer(bits, w, h);
            for (size_t at = 0, p = 0; at < n; ++p) {
                const size_t m = std::min(pieces[p % pieces.size()], n - at);
                packer.Append(c.Bgr.data() + at, m);
                at += m;
            }
            packer.Finish();
            EXPECT_EQ(std::tuple(bits.W, bits.H), std::tuple(w, h));
            ASSERT_GE(bits.LowBits.size(), want.size() + 8);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), bits.LowBits.begin()));
            EXPECT_TRUE(std::all_of(bits.LowBits.begin() + static_cast<std::ptrdiff_t>(want.size()), bits.LowBits.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
    }
}

// A strong hide silences the plain header under its passphrase, so that a read's plain attempt stops
// after three bytes. On a picture where a 3-byte length can exceed the capacity, a few flips of the third
// byte do it; from 44,739,246 pixels on every nonzero length fits, and the header is made 0. Either
// way only the header's own samples change, each by one and never past 0 or 255, and the places returned
// are where the header now lies.
TEST(Placement, SilencedHeaderAnnouncesNothing) {
    struct Case {
        const char* name;
        int w, h;
        bool saturated; // every sample 0 or 255, so that each change has one way only
    } cases[] = {{"1 megapixel", 1024, 1024, false},
                 {"1 megapixel, saturated", 1024, 1024, true},
                 {"44.9 megapixels", 6700, 6700, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarrierCanvas canvas(c.w, c.h);
        std::minstd_rand rng(7);
        for (uint8_t& v : canvas.Bgr)
            v = c.saturated ? static_cast<uint8_t>(rng() & 1 ? 255 : 0) : static_cast<uint8_t>(rng() >> 8);
        std::string key;
        for (int i = 0; key.empty(); ++i) {
            const std::string k = "Tulip " + std::to_string(i);
            if (AnnouncesPayload(PlainHeaderLength(canvas, k), c.w, c.h)) key = k;
        }
        const CarrierCanvas before = canvas;
        const std::vector<size_t> places = SilencePlainHeader(canvas, key, 0x5DEECE66Dull);
        const int64_t l = PlainHeaderLength(canvas, key);
        EXPECT_FALSE(AnnouncesPayload(l, c.w, c.h)) << l;
        const bool everyLengthFits = c.w * c.h >= 44'739'246;
        if (everyLengthFits) {
            EXPECT_EQ(l, 0);
        }
        PositionGenerator g;
        StartPlacement(g, canvas, key);
        std::vector<size_t> now;
        uint8_t h[3];
        ReadDataBytesAt(g, canvas, h, now);
        EXPECT_EQ(places, now);
        size_t changes = 0;
        for (size_t i = 0; i < canvas.Bgr.size(); ++i) {
            if (canvas.Bgr[i] == before.Bgr[i]) continue;
            ++changes;
            EXPECT_EQ(std::abs(canvas.Bgr[i] - before.Bgr[i]), 1) << i;
            EXPECT_NE(std::find(places.begin(), places.end(), i), places.end()) << i;
        }
        EXPECT_GT(changes, 0u);
        EXPECT_LE(changes, everyLengthFits ? 24u : 8u);
    }
}

// A strong hide's worker silences the header while the window's thread may use the process-wide stream
// (for a plain hide or read started after Escape): the silencing must key and step a stream of its own.
TEST(Placement, SilencingLeavesTheSharedStreamAlone) {
    CarrierCanvas canvas = Noise(64, 48, 3);
    const uint8_t key[] = {1, 2, 3, 4, 5};
    MorvaSetKey(Morva(), key);
    const MorvaStream before = Morva();
    PlainHeaderLength(canvas, "Tulip 1");
    SilencePlainHeader(canvas, "Tulip 1", 0);
    EXPECT_EQ(std::memcmp(&before, &Morva(), sizeof before), 0);
}
