// The JPEG lattice check on a table of pictures: colour JPEGs decoded by libjpeg at qualities 50 to 100,
// every chroma layout, IDCT and upsampling, are JPEG-born with no colour off the lattice; pictures that
// never were JPEGs (photo-like, noise, gradients, screenshots of flat colours, grey, a JPEG scaled down)
// are not, the false-positive rate over them printed and held at zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "hiding/payload_limits.h"
#include "pictures/jpeg_lattice.h"
#include "support/jpeg_files.h"

using namespace quillmark;

namespace {

enum class Layout { Yuv420, Yuv422, Yuv444, Grey };

std::vector<uint8_t> Encode(const CarrierCanvas& c, Layout layout, int quality, bool progressive) {
    const int h = layout == Layout::Yuv444 ? 1 : 2, v = layout == Layout::Yuv420 ? 2 : 1;
    return EncodeJpeg(c, h, v, quality, progressive, layout == Layout::Grey);
}

CarrierCanvas Decode(const std::vector<uint8_t>& jpeg, J_DCT_METHOD dct, bool fancy) {
    return DecodeJpeg(jpeg, dct, fancy);
}

uint8_t Clamp(double v) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// Smooth shapes, edges and sensor-like noise, with a saturated corner: what a camera gives, roughly.
CarrierCanvas PhotoLike(int32_t w, int32_t h, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double base = 110 + 70 * std::sin(0.05 * x + 0.3 * std::sin(0.03 * y)) + (x > w / 2 ? 30 : 0);
            const double r = base + 40 * std::cos(0.02 * y) + noise(rng);
            const double g = base * 0.8 + 25 * std::sin(0.04 * (x + y)) + noise(rng);
            const double b = base * 0.6 + 60 * std::cos(0.03 * x) + noise(rng);
            const bool highlight = x < w / 8 && y < h / 8;
            c.SetPixel(x, y, highlight ? 255 : Clamp(r), highlight ? 250 : Clamp(g), highlight ? 240 : Clamp(b));
        }
    return c;
}

CarrierCanvas Noise(int32_t w, int32_t h, uint64_t seed) {
    std::mt19937_64 rng(seed);
    CarrierCanvas c(w, h);
    for (uint8_t& v : c.Bgr)
        v = static_cast<uint8_t>(rng());
    return c;
}

// From one colour to another across the picture, and a radial one: every step a new colour.
CarrierCanvas Gradient(int32_t w, int32_t h, bool radial) {
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double t = radial ? std::hypot(x - w / 2.0, y - h / 2.0) / std::hypot(w / 2.0, h / 2.0)
                                    : (x + y) / static_cast<double>(w + h - 2);
            c.SetPixel(x, y, Clamp(20 + 200 * t), Clamp(200 - 150 * t), Clamp(60 + 120 * t * t));
        }
    return c;
}

// A window of flat colours with anti-aliased edges between them, or only flat colours; with onLattice,
// the flat colours are ones a JPEG decoder makes.
CarrierCanvas Screenshot(int32_t w, int32_t h, bool antialiased, bool onLattice) {
    std::vector<uint32_t> colours = {0xF0F0F0, 0x3465A4, 0xFFFFFF, 0x2E3436, 0xCC0000, 0x73D216, 0xEDD400};
    if (onLattice) {
        colours.clear();
        std::mt19937 rng(7);
        while (colours.size() < 40) {
            const auto r = static_cast<uint8_t>(rng()), g = static_cast<uint8_t>(rng()),
                       b = static_cast<uint8_t>(rng());
            if (OnJpegLattice(r, g, b)) colours.push_back(r << 16 | g << 8 | b);
        }
    }
    CarrierCanvas c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t a = colours[(x / 37 + 3 * (y / 23)) % colours.size()];
            const uint32_t b = colours[(x / 37 + 3 * (y / 23) + 1) % colours.size()];
            // Text-like strokes blend a into b by an edge's coverage.
            const double cover = antialiased ? std::clamp(std::sin(0.9 * x) * std::sin(1.3 * y) * 2.0, 0.0, 1.0) : 0.0;
            const auto mix = [&](int shift) {
                return Clamp(((a >> shift) & 255) * (1 - cover) + ((b >> shift) & 255) * cover);
            };
            c.SetPixel(x, y, mix(16), mix(8), mix(0));
        }
    return c;
}

CarrierCanvas Grey(int32_t w, int32_t h) {
    CarrierCanvas c = PhotoLike(w, h, 5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = c.At(x, y)[1];
            c.SetPixel(x, y, v, v, v);
        }
    return c;
}

// Each 2 x 2 block averaged: a photo scaled down after its decode leaves the lattice.
CarrierCanvas HalfSize(const CarrierCanvas& c) {
    CarrierCanvas out(c.W / 2, c.H / 2);
    for (int32_t y = 0; y < out.H; ++y)
        for (int32_t x = 0; x < out.W; ++x)
            for (int k = 0; k < 3; ++k)
                out.At(x, y)[k] = static_cast<uint8_t>((c.At(2 * x, 2 * y)[k] + c.At(2 * x + 1, 2 * y)[k] +
                                                        c.At(2 * x, 2 * y + 1)[k] + c.At(2 * x + 1, 2 * y + 1)[k] + 2) /
                                                       4);
    return out;
}

} // namespace

TEST(JpegLattice, CoversAQuarterOfAllColoursAndEveryGrey) {
    int64_t on = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                on += OnJpegLattice(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    EXPECT_NEAR(static_cast<double>(on) / (1 << 24), 0.254, 0.001);
    for (int v = 0; v < 256; ++v) {
        const auto u = static_cast<uint8_t>(v);
        EXPECT_TRUE(OnJpegLattice(u, u, u)) << v;
    }
}

TEST(JpegLattice, EveryColourJpegDecodeIsJpegBorn) {
    const CarrierCanvas photo = PhotoLike(200, 152, 1);
    const struct {
        const char* name;
        J_DCT_METHOD dct;
        bool fancy;
    } decodes[] = {{"islow, fancy upsampling", JDCT_ISLOW, true},
                   {"ifast, merged upsampling", JDCT_IFAST, false},
                   {"float, fancy upsampling", JDCT_FLOAT, true}};
    const struct {
        const char* name;
        Layout layout;
    } layouts[] = {{"4:2:0", Layout::Yuv420}, {"4:2:2", Layout::Yuv422}, {"4:4:4", Layout::Yuv444}};
    for (const int quality : {50, 60, 75, 85, 90, 95, 98, 100})
        for (const auto& layout : layouts)
            for (const auto& decode : decodes) {
                SCOPED_TRACE(std::to_string(quality) + " " + layout.name + " " + decode.name);
                const std::vector<uint8_t> jpeg = Encode(photo, layout.layout, quality, quality % 2 == 1);
                const JpegLatticeCheck check = CheckJpegLattice(Decode(jpeg, decode.dct, decode.fancy));
                EXPECT_TRUE(check.JpegBorn);
                EXPECT_EQ(check.OffLattice, 0);
                EXPECT_GE(check.Colours, 256);
            }
}

// What the check cannot tell it does not claim: a grey JPEG's pixels are all on the lattice, as every
// grey picture's are. And a hide already in a JPEG-born picture shows, without hiding its origin.
TEST(JpegLattice, GreyTellsNothingAndASmallHideStillShows) {
    const JpegLatticeCheck grey =
        CheckJpegLattice(Decode(Encode(PhotoLike(160, 120, 2), Layout::Grey, 90, false), JDCT_ISLOW, true));
    EXPECT_EQ(grey.Colours, 0);
    EXPECT_FALSE(grey.JpegBorn);

    CarrierCanvas stego = Decode(Encode(PhotoLike(400, 300, 3), Layout::Yuv420, 85, false), JDCT_ISLOW, true);
    std::mt19937_64 rng(4);
    const size_t changes = stego.Bgr.size() / 1000; // +-1 in one sample in a thousand
    for (size_t i = 0; i < changes; ++i) {
        uint8_t& v = stego.Bgr[rng() % stego.Bgr.size()];
        v = v == 255 ? 254 : v == 0 ? 1 : static_cast<uint8_t>(v + (rng() & 1 ? 1 : -1));
    }
    const JpegLatticeCheck check = CheckJpegLattice(stego);
    EXPECT_TRUE(check.JpegBorn);
    EXPECT_GT(check.OffLattice, static_cast<int64_t>(changes) / 2); // nearly every change leaves the lattice
}

TEST(JpegLattice, NeverJpegPicturesAreNotJpegBorn) {
    const CarrierCanvas decoded420 =
        Decode(Encode(PhotoLike(320, 240, 6), Layout::Yuv420, 90, false), JDCT_ISLOW, true);
    const CarrierCanvas decoded444 =
        Decode(Encode(PhotoLike(320, 240, 8), Layout::Yuv444, 75, false), JDCT_ISLOW, true);
    const struct {
        const char* name;
        CarrierCanvas picture;
    } cases[] = {
        {"photo-like", PhotoLike(320, 240, 9)},
        {"photo-like, small", PhotoLike(64, 48, 10)},
        {"noise", Noise(256, 256, 11)},
        {"linear gradient", Gradient(640, 120, false)},
        {"radial gradient", Gradient(300, 300, true)},
        {"screenshot, anti-aliased", Screenshot(400, 300, true, false)},
        {"screenshot, flat colours", Screenshot(400, 300, false, false)},
        {"screenshot, flat colours all on the lattice", Screenshot(400, 300, false, true)},
        {"grey photo", Grey(200, 150)},
        {"JPEG 4:2:0 scaled to half", HalfSize(decoded420)},
        {"JPEG 4:4:4 scaled to half", HalfSize(decoded444)},
    };
    int falsePositives = 0;
    for (const auto& c : cases) {
        const JpegLatticeCheck check = CheckJpegLattice(c.picture);
        std::printf("  %-45s %7lld telling colours, %7lld off the lattice: %s\n", c.name,
                    static_cast<long long>(check.Colours), static_cast<long long>(check.OffLattice),
                    check.JpegBorn ? "JPEG-born" : "not JPEG-born");
        EXPECT_FALSE(check.JpegBorn) << c.name;
        falsePositives += check.JpegBorn;
    }
    std::printf("  false positives: %d of %zu never-JPEG pictures\n", falsePositives, std::size(cases));
}

// The figures info and the write dialog give: no low-risk size for a JPEG-born picture or a JPEG file,
// whatever its colours; the capacity stays.
TEST(JpegLattice, JpegBornPicturesHaveNoLowRiskSize) {
    const CarrierCanvas photo = PhotoLike(256, 192, 12);
    const CarrierCanvas decoded = Decode(Encode(photo, Layout::Yuv420, 90, false), JDCT_ISLOW, true);
    const CarrierCanvas flat = Screenshot(256, 192, false, false);
    const struct {
        const char* name;
        const CarrierCanvas& canvas;
        bool isJpeg;
        JpegBorn expected;
    } cases[] = {{"never a JPEG", photo, false, JpegBorn::No},
                 {"decoded from a JPEG", decoded, false, JpegBorn::ByItsColours},
                 {"a JPEG file", decoded, true, JpegBorn::IsAJpeg},
                 {"a flat JPEG file", flat, true, JpegBorn::IsAJpeg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PayloadLimits l = MeasurePayloadLimits(c.canvas, c.isJpeg);
        EXPECT_EQ(l.Jpeg, c.expected);
        EXPECT_GT(l.StrongCapacity, 0);
        if (c.expected == JpegBorn::No) {
            EXPECT_GT(l.StrongLowRisk, 0);
            EXPECT_EQ(JpegBornNotice(l.Jpeg), "");
        } else {
            EXPECT_EQ(l.PlainLowRisk, 0);
            EXPECT_EQ(l.StrongLowRisk, 0);
            EXPECT_NE(JpegBornNotice(l.Jpeg).find("(low-risk size: 0)"), std::string::npos);
        }
    }
}
