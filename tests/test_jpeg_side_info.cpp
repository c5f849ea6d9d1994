// Side information from a JPEG carrier: the unrounded picture follows libjpeg's own decode for every
// chroma layout it handles, anything it cannot follow leaves the costs as they were, and the strong
// form's changes then go only toward the unrounded values, at the costs they had.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pictures/low_bits.h"
#include "strong/jpeg_side_info.h"
#include "strong/strong_v2.h"
#include "support/jpeg_files.h"

using namespace quillmark;

namespace {

// Detail everywhere, with a saturated band (0 and 255) where a change toward the unrounded value
// would leave the range.
CarrierCanvas Photo(int32_t w, int32_t h, uint64_t seed) {
    std::mt19937_64 rng(seed);
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                int v =
                    128 + static_cast<int>(90 * std::sin(0.21 * x + 0.13 * y + k)) + static_cast<int>(rng() % 41) - 20;
                if (y < h / 6) v = (x + k) % 3 == 0 ? 255 : 0;
                c.At(x, y)[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    return c;
}

// The unrounded picture as one array in the canvas's layout.
std::vector<float> Precover(const std::vector<uint8_t>& jpeg, int32_t w, int32_t h) {
    std::vector<float> f;
    int32_t next = 0;
    const bool ok = JpegPrecoverRows(jpeg, w, h, [&](int32_t y, const float* bgr) {
        EXPECT_EQ(y, next++);
        f.insert(f.end(), bgr, bgr + 3 * static_cast<size_t>(w));
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(next, ok ? h : 0);
    return f;
}

TEST(JpegSideInformation, UnroundedPictureFollowsTheDecoderForEveryLayout) {
    struct Case {
        int32_t w, h;
        int hs, vs; // chroma subsampling across and down
        bool progressive;
    } cases[] = {
        {64, 48, 1, 1, false}, {61, 37, 2, 1, false}, {61, 37, 1, 2, true},
        {61, 37, 2, 2, false}, {97, 83, 2, 2, true},  {16, 16, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " chroma " << c.hs << "x" << c.vs
                                          << (c.progressive ? " progressive" : ""));
        const std::vector<uint8_t> jpeg = EncodeJpeg(Photo(c.w, c.h, 3), c.hs, c.vs, 90, c.progressive);
        const CarrierCanvas q = DecodeJpeg(jpeg);
        const std::vector<float> f = Precover(jpeg, c.w, c.h);
        ASSERT_EQ(f.size(), q.Bgr.size());
        // The decoder rounds luma, chroma, the upsampling and the colour transform each on its own: the
        // distance is a few of those roundings at most, half a level on average.
        double squares = 0, worst = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            const double e = std::clamp(f[i], 0.0f, 255.0f) - q.Bgr[i];
            squares += e * e;
            worst = std::max(worst, std::fabs(e));
        }
        EXPECT_LT(std::sqrt(squares / static_cast<double>(f.size())), 0.8);
        EXPECT_LT(worst, 3.0);
    }
}

TEST(JpegSideInformation, WhatItCannotFollowLeavesTheCostsAsTheyWere) {
    const CarrierCanvas photo = Photo(64, 48, 5);
    const std::vector<uint8_t> jpeg = EncodeJpeg(photo, 2, 2, 90, false);
    const CarrierCanvas decoded = DecodeJpeg(jpeg);
    CarrierCanvas other = decoded;
    for (size_t i = 0; i < other.Bgr.size(); i += 2)
        other.Bgr[i] = static_cast<uint8_t>(other.Bgr[i] ^ 0x10);
    const std::vector<uint8_t> half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    std::vector<uint8_t> broken = jpeg;
    for (size_t i = 200; i < broken.size() && i < 400; ++i)
        broken[i] = 0xFF; // markers where the coded data was
    const std::vector<uint8_t> bitmapBytes = {'B', 'M', 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CarrierCanvas canvas;
    } cases[] = {
        {"not a JPEG", bitmapBytes, decoded},
        {"a grey JPEG", EncodeJpeg(photo, 1, 1, 90, false, true), decoded},
        {"another size", jpeg, Photo(48, 64, 5)},
        {"the picture changed since", jpeg, other},
        {"half of the file", half, decoded},
        {"a damaged stream", broken, decoded},
        {"empty", {}, decoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleCosts costs = V2Costs(c.canvas);
        EXPECT_FALSE(ApplyJpegSideInformation(c.bytes, c.canvas, costs));
        EXPECT_FALSE(costs.Directed);
        EXPECT_EQ(costs.Cost, V2Costs(c.canvas).Cost);
    }
}

TEST(JpegSideInformation, ChangesGoOnlyTowardTheUnroundedValues) {
    const int32_t w = 160, h = 120;
    const std::vector<uint8_t> jpeg = EncodeJpeg(Photo(w, h, 9), 2, 2, 92, false);
    const CarrierCanvas cover = DecodeJpeg(jpeg);
    const std::vector<float> f = Precover(jpeg, w, h);
    SampleCosts costs = V2Costs(cover);
    const SampleCosts plain = costs;
    ASSERT_TRUE(ApplyJpegSideInformation(jpeg, cover, costs));
    EXPECT_TRUE(costs.Directed);
    // The costs stay; only the directions come from the JPEG.
    for (size_t i = 0; i < f.size(); ++i)
        ASSERT_EQ(costs.Cost[i] & 0x7FFF, plain.Cost[i]) << i;

    StrongKeys keys;
    for (size_t i = 0; i < keys.Bytes.size(); ++i)
        keys.Bytes[i] = static_cast<uint8_t>(3 * i + 1);
    std::mt19937_64 rng(4);
    std::string frame(V2FrameCapacity(w, h) / 3, '\0');
    for (char& ch : frame)
        ch = static_cast<char>(rng());
    CarrierCanvas stego = cover;
    size_t changes = 0;
    ASSERT_EQ(EmbedV2(stego, costs, StrongSalt{}, keys, frame, nullptr, &changes), V2Embed::Done);
    ASSERT_GT(changes, 0u);
    size_t seen = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        const int d = stego.Bgr[i] - cover.Bgr[i];
        if (d == 0) continue;
        ++seen;
        ASSERT_EQ(std::abs(d), 1) << i;
        if (f[i] == cover.Bgr[i]) continue; // no rounding error: either way is as far from it
        const bool toward = (d > 0) == (f[i] > cover.Bgr[i]);
        const bool wouldWrap = cover.Bgr[i] == (f[i] > cover.Bgr[i] ? 255 : 0);
        EXPECT_NE(toward, wouldWrap) << "sample " << i << " from " << int{cover.Bgr[i]} << " toward " << f[i];
    }
    EXPECT_EQ(seen, changes);
    CarrierBits bits;
    PullLowBits(stego, bits);
    EXPECT_EQ(ReadV2Frame(bits, keys), frame);
}

} // namespace
