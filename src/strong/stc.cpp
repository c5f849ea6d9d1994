// Syndrome-trellis codes after Filler, Judas and Fridrich, "Minimizing additive distortion in
// steganography using syndrome-trellis codes", IEEE TIFS 2011; the layout of the code is in stc.h.
#include "strong/stc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLMARK_STC_X86 1
#endif

namespace quillmark {

namespace {

// 128-bit products for the block bounds and the bounded draws.
__extension__ using Wide = unsigned __int128;

constexpr float kInf = std::numeric_limits<float>::infinity();
// The default segment length's bound on the path bits of a segment: 2^25 bytes whatever the height. A
// memory bound only: a format that uses these codes fixes its own segment length (StcCode), so that
// changing this reads no carrier differently.
constexpr int kDefaultPathBitsLog2 = 28;

uint64_t SplitMix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// First element of block j of a run of n elements carrying k bits.
size_t BlockStart(size_t j, size_t n, size_t k) {
    return static_cast<size_t>(static_cast<Wide>(j) * n / k);
}

struct Range {
    size_t First, Count;
};

// Segment s of count: its elements of n, and its message bits of k <= n, taken in proportion to its
// elements so that no segment gets more bits than elements.
struct Segment {
    Range Elements, Bits;
};
Segment SegmentOf(size_t s, size_t count, size_t n, size_t k) {
    const auto element = [&](size_t i) { return static_cast<size_t>(static_cast<Wide>(i) * n / count); };
    const auto bit = [&](size_t i) { return n ? static_cast<size_t>(static_cast<Wide>(element(i)) * k / n) : 0; };
    return {{element(s), element(s + 1) - element(s)}, {bit(s), bit(s + 1) - bit(s)}};
}

bool HeightOk(int h) {
    return h >= kStcMinHeight && h <= kStcMaxHeight;
}

size_t SegmentCount(size_t n, const StcCode& code) {
    const size_t len = code.SegmentLength ? code.SegmentLength : StcSegmentLength(code.Height);
    return std::max<size_t>(1, (n + len - 1) / len);
}

// The columns of H_hat up to the widest block of a run, and the row mask of block j.
struct Columns {
    std::vector<uint32_t> Cols;
    int Height;
    Columns(const StcCode& code, size_t n, size_t k) : Height(code.Height) {
        Cols = StcColumns(code.Seed, k ? (n + k - 1) / k : 0, code.Height);
    }
    uint32_t Mask(size_t j, size_t k) const {
        const size_t rows = std::min<size_t>(Height, k - j);
        return (uint32_t{1} << rows) - 1;
    }
};

// The blocks of a run one after another: block j has the elements from Start() on, Width() of them.
class Blocks {
public:
    Blocks(size_t n, size_t k) : k_(k), quotient_(n / k), remainder_(n % k) {}
    size_t Start() const { return start_; }
    size_t Width() const { return quotient_ + (carry_ + remainder_ >= k_); }
    void Next() {
        start_ += Width();
        carry_ += remainder_;
        if (carry_ >= k_) carry_ -= k_;
    }

private:
    size_t k_, quotient_, remainder_, start_ = 0, carry_ = 0;
};

// H y over one run: bit j of the result for block j.
void ExtractRun(const uint8_t* y, size_t n, size_t k, const StcCode& code, uint8_t* out) {
    if (k == 0) return;
    const Columns cols(code, n, k);
    uint32_t acc = 0;
    Blocks blocks(n, k);
    for (size_t j = 0; j < k; ++j, blocks.Next()) {
        const uint32_t mask = cols.Mask(j, k);
        const uint8_t* block = y + blocks.Start();
        for (size_t t = 0; t < blocks.Width(); ++t)
            acc ^= cols.Cols[t] & mask & (0u - (block[t] & 1u));
        out[j] = acc & 1;
        acc >>= 1;
    }
}

// One element of the forward pass over the flips e: new[s] = min(old[s], old[s ^ col] + r), and bit s of
// path says whether the flip was taken. path holds max(1, states / 8) bytes.
void StepScalar(const float* old, float* next, uint32_t states, uint32_t col, float r, uint8_t* path) {
    for (uint32_t base = 0; base < states; base += 8) {
        uint8_t bits = 0;
        for (uint32_t l = 0; l < 8 && base + l < states; ++l) {
            const uint32_t s = base + l;
            const float a = old[s], b = old[s ^ col] + r;
            const bool flip = b < a;
            next[s] = flip ? b : a;
            bits |= static_cast<uint8_t>(flip) << l;
        }
        path[base / 8] = bits;
    }
}

// Leaves row j (its syndrome bit must be bit): keeps the states whose low bit matches, shifted down,
// and brings the costs back near zero so that small costs are not lost against a large running total.
// False when no state is left.
bool LeaveRowScalar(const float* old, float* next, uint32_t states, uint32_t bit) {
    const uint32_t half = states / 2;
    float least = kInf;
    for (uint32_t s = 0; s < half; ++s) {
        next[s] = old[2 * s + bit];
        least = std::min(least, next[s]);
    }
    if (least == kInf) return false;
    for (uint32_t s = 0; s < half; ++s)
        next[s] -= least;
    std::fill(next + half, next + states, kInf);
    return true;
}

// A forward pass over a run: false when no state is left.
using ForwardPass = bool (*)(const Columns&, const float*, size_t, const uint8_t*, size_t, float*&, float*&, uint8_t*);

#ifdef QUILLMARK_STC_X86
// The forward pass with eight states a vector, Vectors of them: the partner of vector v is vector
// v ^ (col >> 3) with its lanes turned round by lane ^ (col & 7).
template <uint32_t Vectors>
__attribute__((target("avx2"))) bool ForwardAvx2(const Columns& cols, const float* rho, size_t n, const uint8_t* target,
                                                 size_t k, float*& old, float*& next, uint8_t* path) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 inf = _mm256_set1_ps(kInf);
    Blocks blocks(n, k);
    for (size_t j = 0; j < k; ++j, blocks.Next()) {
        const uint32_t mask = cols.Mask(j, k);
        const size_t first = blocks.Start(), width = blocks.Width();
        for (size_t t = 0; t < width; ++t) {
            const uint32_t col = cols.Cols[t] & mask;
            const uint32_t hi = col >> 3;
            const __m256i perm = _mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int>(col & 7)));
            const __m256 r = _mm256_set1_ps(rho[first + t]);
            for (uint32_t v = 0; v < Vectors; ++v) {
                const __m256 a = _mm256_load_ps(old + 8 * v);
                const __m256 b = _mm256_add_ps(_mm256_permutevar8x32_ps(_mm256_load_ps(old + 8 * (v ^ hi)), perm), r);
                const __m256 flip = _mm256_cmp_ps(b, a, _CMP_LT_OQ);
                _mm256_store_ps(next + 8 * v, _mm256_blendv_ps(a, b, flip));
                path[v] = static_cast<uint8_t>(_mm256_movemask_ps(flip));
            }
            path += Vectors;
            std::swap(old, next);
        }
        if constexpr (Vectors == 1) {
            if (!LeaveRowScalar(old, next, 8, target[j])) return false;
        } else {
            // Even or odd lanes of two vectors make one: shuffle within the halves, then order the
            // quarters 0 2 1 3.
            __m256 least = inf;
            for (uint32_t v = 0; v < Vectors / 2; ++v) {
                const __m256 a = _mm256_load_ps(old + 16 * v), b = _mm256_load_ps(old + 16 * v + 8);
                const __m256 picked = target[j] ? _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                                : _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                const __m256 kept =
                    _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(picked), _MM_SHUFFLE(3, 1, 2, 0)));
                _mm256_store_ps(next + 8 * v, kept);
                least = _mm256_min_ps(least, kept);
            }
            alignas(32) float lanesLeast[8];
            _mm256_store_ps(lanesLeast, least);
            const float m = *std::min_element(lanesLeast, lanesLeast + 8);
            if (m == kInf) return false;
            const __m256 shift = _mm256_set1_ps(m);
            for (uint32_t v = 0; v < Vectors / 2; ++v)
                _mm256_store_ps(next + 8 * v, _mm256_sub_ps(_mm256_load_ps(next + 8 * v), shift));
            for (uint32_t v = Vectors / 2; v < Vectors; ++v)
                _mm256_store_ps(next + 8 * v, inf);
        }
        std::swap(old, next);
    }
    return true;
}

ForwardPass Avx2Pass(int height) {
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    switch (height) {
    case 3:
        return ForwardAvx2<1>;
    case 4:
        return ForwardAvx2<2>;
    case 5:
        return ForwardAvx2<4>;
    case 6:
        return ForwardAvx2<8>;
    case 7:
        return ForwardAvx2<16>;
    case 8:
        return ForwardAvx2<32>;
    case 9:
        return ForwardAvx2<64>;
    case 10:
        return ForwardAvx2<128>;
    case 11:
        return ForwardAvx2<256>;
    case 12:
        return ForwardAvx2<512>;
    default:
        return nullptr;
    }
}

// The same with sixteen states a vector, where the processor has AVX-512: half the vectors a column.
// Two path bytes a vector, lowest state first, as the narrower passes store them.
template <uint32_t Vectors>
__attribute__((target("avx512f"))) bool ForwardAvx512(const Columns& cols, const float* rho, size_t n,
                                                      const uint8_t* target, size_t k, float*& old, float*& next,
                                                      uint8_t* path) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    const __m512 inf = _mm512_set1_ps(kInf);
    Blocks blocks(n, k);
    for (size_t j = 0; j < k; ++j, blocks.Next()) {
        const uint32_t mask = cols.Mask(j, k);
        const size_t first = blocks.Start(), width = blocks.Width();
        for (size_t t = 0; t < width; ++t) {
            const uint32_t col = cols.Cols[t] & mask;
            const uint32_t hi = col >> 4;
            const __m512i perm = _mm512_xor_si512(lanes, _mm512_set1_epi32(static_cast<int>(col & 15)));
            const __m512 r = _mm512_set1_ps(rho[first + t]);
            for (uint32_t v = 0; v < Vectors; ++v) {
                const __m512 a = _mm512_load_ps(old + 16 * v);
                // permutex2var with both sources the same rather than permutexvar, whose GCC version
                // starts from an undefined register and draws a false warning.
                const __m512 partner = _mm512_load_ps(old + 16 * (v ^ hi));
                const __m512 b = _mm512_add_ps(_mm512_permutex2var_ps(partner, perm, partner), r);
                const __mmask16 flip = _mm512_cmp_ps_mask(b, a, _CMP_LT_OQ);
                _mm512_store_ps(next + 16 * v, _mm512_mask_blend_ps(flip, a, b));
                path[2 * v] = static_cast<uint8_t>(flip);
                path[2 * v + 1] = static_cast<uint8_t>(flip >> 8);
            }
            path += 2 * Vectors;
            std::swap(old, next);
        }
        if constexpr (Vectors == 1) {
            if (!LeaveRowScalar(old, next, 16, target[j])) return false;
        } else {
            const __m512i pick = target[j] ? odds : evens;
            __m512 least = inf;
            for (uint32_t v = 0; v < Vectors / 2; ++v) {
                const __m512 kept =
                    _mm512_permutex2var_ps(_mm512_load_ps(old + 32 * v), pick, _mm512_load_ps(old + 32 * v + 16));
                _mm512_store_ps(next + 16 * v, kept);
                least = _mm512_mask_min_ps(least, 0xFFFF, least, kept); // _mm512_min_ps: the same warning
            }
            alignas(64) float lanesLeast[16];
            _mm512_store_ps(lanesLeast, least);
            const float m = *std::min_element(lanesLeast, lanesLeast + 16);
            if (m == kInf) return false;
            const __m512 shift = _mm512_set1_ps(m);
            for (uint32_t v = 0; v < Vectors / 2; ++v)
                _mm512_store_ps(next + 16 * v, _mm512_sub_ps(_mm512_load_ps(next + 16 * v), shift));
            for (uint32_t v = Vectors / 2; v < Vectors; ++v)
                _mm512_store_ps(next + 16 * v, inf);
        }
        std::swap(old, next);
    }
    return true;
}

ForwardPass Avx512Pass(int height) {
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    switch (height) {
    case 4:
        return ForwardAvx512<1>;
    case 5:
        return ForwardAvx512<2>;
    case 6:
        return ForwardAvx512<4>;
    case 7:
        return ForwardAvx512<8>;
    case 8:
        return ForwardAvx512<16>;
    case 9:
        return ForwardAvx512<32>;
    case 10:
        return ForwardAvx512<64>;
    case 11:
        return ForwardAvx512<128>;
    case 12:
        return ForwardAvx512<256>;
    default:
        return nullptr;
    }
}
#endif

// The same a state at a time, for processors without AVX2 and heights below eight states.
bool ForwardScalar(const Columns& cols, const float* rho, size_t n, const uint8_t* target, size_t k, float*& old,
                   float*& next, uint8_t* path) {
    const uint32_t states = uint32_t{1} << cols.Height;
    const size_t pathBytes = std::max<uint32_t>(1, states / 8);
    Blocks blocks(n, k);
    for (size_t j = 0; j < k; ++j, blocks.Next()) {
        const uint32_t mask = cols.Mask(j, k);
        const size_t first = blocks.Start(), width = blocks.Width();
        for (size_t t = 0; t < width; ++t) {
            StepScalar(old, next, states, cols.Cols[t] & mask, rho[first + t], path);
            path += pathBytes;
            std::swap(old, next);
        }
        if (!LeaveRowScalar(old, next, states, target[j])) return false;
        std::swap(old, next);
    }
    return true;
}

// Working memory for one segment, reused for the next.
// The large buffers are left uninitialised and offered huge pages, as the canvas's are: every byte is
// written before it is read.
struct Trellis {
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> Path, Bits;
    std::vector<float, UninitializedAllocator<float>> Rho;
    std::vector<uint8_t> Target;
    std::vector<float> CostsA, CostsB; // 64 bytes of slack for alignment
};

float* Aligned64(std::vector<float>& v) {
    auto p = reinterpret_cast<uintptr_t>(v.data());
    return reinterpret_cast<float*>((p + 63) & ~uintptr_t{63});
}

// Embeds the k message bits of one run of n elements, whose bits and costs are in work, appending
// base + the positions to flip.
StcStatus EmbedRun(size_t n, const uint8_t* message, size_t k, const StcCode& code, size_t base, Trellis& work,
                   std::vector<size_t>& changes) {
    if (k == 0) return StcStatus::Ok;
    // The flips e with H e = m ^ H x: a step then costs 0 or rho, whatever x is.
    work.Target.resize(k);
    uint8_t* target = work.Target.data();
    ExtractRun(work.Bits.data(), n, k, code, target);
    for (size_t j = 0; j < k; ++j)
        target[j] ^= static_cast<uint8_t>(message[j] & 1);
    float* rho = work.Rho.data();
    for (size_t i = 0; i < n; ++i)
        rho[i] = rho[i] >= 0 ? rho[i] : kInf; // NaN and negatives wet
    const Columns cols(code, n, k);
    const uint32_t states = uint32_t{1} << code.Height;
    const size_t pathBytes = std::max<uint32_t>(1, states / 8);
    work.Path.resize(n * pathBytes);
    work.CostsA.assign(states + 16, kInf);
    work.CostsB.assign(states + 16, kInf);
    float* old = Aligned64(work.CostsA);
    float* next = Aligned64(work.CostsB);
    old[0] = 0;
    ForwardPass pass = ForwardScalar;
#ifdef QUILLMARK_STC_X86
    ForwardPass wide = nullptr;
    if (code.Kernel == StcKernel::Best || code.Kernel == StcKernel::Avx512) wide = Avx512Pass(code.Height);
    if (!wide && code.Kernel != StcKernel::Portable) wide = Avx2Pass(code.Height);
    if (wide) pass = wide;
#endif
    if (!pass(cols, rho, n, target, k, old, next, work.Path.data())) return StcStatus::NoSolution;
    if (old[0] == kInf) return StcStatus::NoSolution;
    // Back from state 0 after the last row.
    const size_t before = changes.size();
    uint32_t s = 0;
    for (size_t j = k; j-- > 0;) {
        s = (s << 1) | target[j];
        const uint32_t mask = cols.Mask(j, k);
        const size_t first = BlockStart(j, n, k);
        for (size_t i = BlockStart(j + 1, n, k); i-- > first;) {
            const uint8_t* path = work.Path.data() + i * pathBytes;
            if ((path[s >> 3] >> (s & 7)) & 1) {
                changes.push_back(base + i);
                s ^= cols.Cols[i - first] & mask;
            }
        }
    }
    std::reverse(changes.begin() + static_cast<std::ptrdiff_t>(before), changes.end());
    return StcStatus::Ok;
}

} // namespace

std::vector<uint32_t> StcColumns(uint64_t seed, size_t count, int height) {
    if (!HeightOk(height)) throw std::invalid_argument("StcColumns: height out of range");
    const uint32_t patterns = height >= 3 ? uint32_t{1} << (height - 2) : 1;
    std::vector<uint32_t> middle(patterns);
    for (uint32_t p = 0; p < patterns; ++p)
        middle[p] = p;
    uint64_t state = seed;
    for (uint32_t i = patterns; i-- > 1;) {
        state += 0x9E3779B97F4A7C15ull;
        std::swap(middle[i], middle[SplitMix64(state) % (i + 1)]);
    }
    std::vector<uint32_t> columns(count);
    for (size_t t = 0; t < count; ++t)
        columns[t] = middle[t % patterns] << 1 | 1u | uint32_t{1} << (height - 1);
    return columns;
}

size_t StcSegmentLength(int height) {
    return size_t{1} << (kDefaultPathBitsLog2 - std::max(height, 3));
}

size_t StcSegmentCount(size_t n, const StcCode& code) {
    return SegmentCount(n, code);
}

StcSegment StcSegmentOf(size_t s, size_t n, size_t k, const StcCode& code) {
    const auto [e, m] = SegmentOf(s, SegmentCount(n, code), n, k);
    return {e.First, e.Count, m.First, m.Count};
}

StcStatus StcEmbed(size_t n, const StcCoverSource& source, std::span<const uint8_t> message, const StcCode& code,
                   std::vector<size_t>& changes, const StcSegmentDone& done) {
    changes.clear();
    if (!HeightOk(code.Height)) return StcStatus::BadHeight;
    const size_t k = message.size();
    if (k > n) return StcStatus::MessageTooLong;
    const size_t segments = SegmentCount(n, code);

    Trellis work;
    // Segments differ by one element at most: room for the longest from the start, so that a longer one
    // does not copy the path of the one before and hold both for a moment (70 MB on a 48-megapixel picture).
    const size_t longest = (n + segments - 1) / segments;
    work.Bits.reserve(longest);
    work.Rho.reserve(longest);
    work.Path.reserve(longest * std::max<size_t>(1, (size_t{1} << code.Height) / 8));
    for (size_t s = 0; s < segments; ++s) {
        const auto [e, m] = SegmentOf(s, segments, n, k);
        if (m.Count == 0) continue;
        work.Bits.resize(e.Count);
        work.Rho.resize(e.Count);
        source(e.First, std::span(work.Bits.data(), e.Count), std::span(work.Rho.data(), e.Count));
        const size_t before = changes.size();
        const StcStatus status = EmbedRun(e.Count, message.data() + m.First, m.Count, code, e.First, work, changes);
        if (status != StcStatus::Ok) {
            changes.clear();
            return status;
        }
        if (done) {
            done(std::span(changes).subspan(before));
            changes.resize(before); // handed over: a large carrier's changes would take tens of MB
        }
    }
    return StcStatus::Ok;
}

StcStatus StcEmbed(std::span<const uint8_t> cover, std::span<const float> rho, std::span<const uint8_t> message,
                   const StcCode& code, std::vector<size_t>& changes) {
    changes.clear();
    if (cover.size() != rho.size()) return StcStatus::SizeMismatch;
    return StcEmbed(
        cover.size(),
        [&](size_t first, std::span<uint8_t> bits, std::span<float> costs) {
            for (size_t i = 0; i < bits.size(); ++i)
                bits[i] = cover[first + i] & 1;
            std::copy_n(rho.begin() + static_cast<std::ptrdiff_t>(first), costs.size(), costs.begin());
        },
        message, code, changes);
}

std::vector<uint8_t> StcExtract(std::span<const uint8_t> y, size_t k, const StcCode& code) {
    if (!HeightOk(code.Height)) throw std::invalid_argument("StcExtract: height out of range");
    if (k > y.size()) throw std::invalid_argument("StcExtract: more bits than elements");
    std::vector<uint8_t> out(k);
    const size_t n = y.size(), segments = SegmentCount(n, code);
    for (size_t s = 0; s < segments; ++s) {
        const auto [e, m] = SegmentOf(s, segments, n, k);
        ExtractRun(y.data() + e.First, e.Count, m.Count, code, out.data() + m.First);
    }
    return out;
}

std::vector<uint8_t> StcExtract(size_t n, const StcBitSource& source, size_t k, const StcCode& code) {
    if (!HeightOk(code.Height)) throw std::invalid_argument("StcExtract: height out of range");
    if (k > n) throw std::invalid_argument("StcExtract: more bits than elements");
    std::vector<uint8_t> out(k);
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> y;
    const size_t segments = SegmentCount(n, code);
    for (size_t s = 0; s < segments; ++s) {
        const auto [e, m] = SegmentOf(s, segments, n, k);
        if (m.Count == 0) continue;
        y.resize(e.Count);
        source(e.First, std::span(y.data(), e.Count));
        ExtractRun(y.data(), e.Count, m.Count, code, out.data() + m.First);
    }
    return out;
}

} // namespace quillmark
