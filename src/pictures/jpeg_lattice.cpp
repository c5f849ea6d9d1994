#include "pictures/jpeg_lattice.h"

#include <algorithm>
#include <vector>

namespace quillmark {

namespace {

// libjpeg's jdcolor.c: 16 fractional bits, constants rounded to them, each chroma term rounded by adding
// half before the arithmetic shift, green's two terms summed before it. The merged upsampler and the
// SIMD routines give the same values.
constexpr int kScaleBits = 16;
constexpr int32_t kOneHalf = int32_t{1} << (kScaleBits - 1);
constexpr int32_t Fix(double x) {
    return static_cast<int32_t>(x * (int32_t{1} << kScaleBits) + 0.5);
}

// A colour-telling sample lies strictly between the clipped ends.
bool Telling(uint8_t r, uint8_t g, uint8_t b) {
    return !(r == g && g == b) && r != 0 && g != 0 && b != 0 && r != 255 && g != 255 && b != 255;
}

constexpr size_t kColours = size_t{1} << 24;

size_t Index(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<size_t>(r) << 16 | static_cast<size_t>(g) << 8 | b;
}

class ColourSet {
public:
    ColourSet() : bits_(kColours / 64, 0) {}
    bool Has(size_t i) const { return bits_[i >> 6] >> (i & 63) & 1; }
    // True when i was not in the set before.
    bool Add(size_t i) {
        uint64_t& w = bits_[i >> 6];
        const uint64_t m = uint64_t{1} << (i & 63);
        const bool added = !(w & m);
        w |= m;
        return added;
    }

private:
    std::vector<uint64_t> bits_;
};

ColourSet BuildLattice() {
    ColourSet lattice;
    for (int cb = 0; cb < 256; ++cb) {
        for (int cr = 0; cr < 256; ++cr) {
            const int32_t dcb = cb - 128, dcr = cr - 128;
            // Arithmetic shifts of negative values round toward minus infinity, as libjpeg's RIGHT_SHIFT.
            const int dr = (Fix(1.40200) * dcr + kOneHalf) >> kScaleBits;
            const int db = (Fix(1.77200) * dcb + kOneHalf) >> kScaleBits;
            const int dg = (-Fix(0.34414) * dcb + kOneHalf - Fix(0.71414) * dcr) >> kScaleBits;
            for (int y = 0; y < 256; ++y)
                lattice.Add(Index(static_cast<uint8_t>(std::clamp(y + dr, 0, 255)),
                                  static_cast<uint8_t>(std::clamp(y + dg, 0, 255)),
                                  static_cast<uint8_t>(std::clamp(y + db, 0, 255))));
        }
    }
    return lattice;
}

const ColourSet& Lattice() {
    static const ColourSet lattice = BuildLattice();
    return lattice;
}

// A colour of a picture that never was a JPEG is on the lattice about one time in four (nowhere near
// grey or the clipped ends more often than one in three); so with this many telling colours, at most this
// share of them off the lattice does not happen by chance, while a hide within the low-risk size adds far
// fewer new colours to a JPEG-born photo.
constexpr int64_t kMinColours = 256;
constexpr int64_t kOffShareDivisor = 16;

} // namespace

bool OnJpegLattice(uint8_t r, uint8_t g, uint8_t b) {
    return Lattice().Has(Index(r, g, b));
}

JpegLatticeCheck CheckJpegLattice(const CarrierCanvas& canvas) {
    const ColourSet& lattice = Lattice();
    ColourSet seen;
    JpegLatticeCheck check;
    const uint8_t* p = canvas.Bgr.data();
    const uint8_t* const end = p + static_cast<size_t>(canvas.PixelCount()) * 3;
    for (; p != end; p += 3) {
        const uint8_t b = p[0], g = p[1], r = p[2];
        if (!Telling(r, g, b)) continue;
        const size_t i = Index(r, g, b);
        if (!seen.Add(i)) continue;
        ++check.Colours;
        check.OffLattice += !lattice.Has(i);
    }
    check.JpegBorn = check.Colours >= kMinColours && check.OffLattice * kOffShareDivisor <= check.Colours;
    return check;
}

} // namespace quillmark
