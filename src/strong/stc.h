// Syndrome-trellis codes after T. Filler, J. Judas and J. Fridrich, "Minimizing additive distortion in
// steganography using syndrome-trellis codes", IEEE Transactions on Information Forensics and Security,
// 2011: the embedder finds the stego bits y nearest the cover bits x in summed cost with H y = m, the
// reader needs only y and the code to get m back.
//
// The code. H is the paper's banded matrix: message bit j has its own block of cover elements, and every
// element of block j adds column t of the submatrix H_hat (t = its place in the block) to the syndrome
// bits j .. j+h-1. Block j of a segment with n cover elements and k message bits holds the elements
// floor(j n / k) .. floor((j+1) n / k) - 1, so the widths differ by at most one when k does not divide
// n. Near the end of a segment the columns lose the rows past its last message bit. Column t of H_hat:
// StcColumns(seed, .., h)[t]. Its first and last bits are always set, as in the paper's good codes
// (every column touches its own row and reaches the full height); the h - 2 bits between go through
// all their 2^(h-2) patterns in a keyed order before any repeats, since a block holding the same column
// twice embeds less per change (distinct columns gain 3 to 5 % of efficiency at rates 1/10 to 1/20).
//
// Segments. The backward pass needs one bit per trellis state per cover element, so the cover is cut
// into S = max(1, ceil(n / L)) independent segments of at most L elements, each with its share of the
// message: segment s holds elements E(s) .. E(s+1) - 1 with E(s) = floor(s n / S), and message bits
// floor(E(s) k / n) .. floor(E(s+1) k / n) - 1 (products in 64 bits or more), so that no segment gets
// more bits than elements. L is part of the code as much as h: the reader must cut where the embedder
// did. A format fixes it (the strong form's is in strong_format.h); a caller that leaves it 0 gets
// StcSegmentLength(h) = 2^(28 - max(h, 3)), whose path bits take at most 32 MiB whatever h and the
// cover size. At a segment's end the code loses a little, as at the end of any message; with millions
// of elements per segment it does not show. Segments are independent, so a later version may run them
// on two cores.
//
// Height. Every element costs 2^h steps, so each row more doubles the time. h = 7 (kStcHeight, 128
// states: 8 AVX-512 or 16 AVX2 vectors) keeps a 12-megapixel carrier's 36 M samples well within the
// strong form's time budget even without AVX-512, on one core. Its embedding efficiency (bits per change) at uniform
// costs is 88 % of the bound at rate 1/2, 80 % at 1/10, 78 % at 1/20, 73 % at 1/50 and 67 % at 1/100: with 32
// middle-bit patterns a wide block must repeat columns. h = 8 gives 89, 82, 80, 79 and 74 %, h = 10 92, 86, 84, 82 and
// 81 %. The reader must use the same h, so a format that picks h by the rate and the size (both known
// to the reader from n and k) gains most at the low rates.
//
// Wet elements. With none (as with HILL, where one direction is always dry) any k <= n embeds. With a
// share of wet elements the code can fail (NoSolution) well before k reaches the dry count: at h = 7
// with 10 % wet, k = 60 % of the dry elements embeds in 9 tries of 10 and 80 % in 3; with half wet, 50 %
// in 7. The caller then shortens the message or tries another seed; low payloads are not affected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pictures/canvas.h"

namespace quillmark {

constexpr int kStcHeight = 7;
constexpr int kStcMinHeight = 1;
constexpr int kStcMaxHeight = 12;

// Which forward pass runs; all give the same cheapest cost. Best takes the widest vectors the processor
// has; the others are for the tests, which compare them (an unavailable one falls back to a narrower).
enum class StcKernel { Best, Avx512, Avx2, Portable };

struct StcCode {
    int Height = kStcHeight; // h: kStcMinHeight .. kStcMaxHeight; the embedder and reader must agree
    uint64_t Seed = 0;       // chooses H_hat; take it from a derived key
    StcKernel Kernel = StcKernel::Best;
    size_t SegmentLength = 0; // L, the most elements of a segment; 0: StcSegmentLength(Height)
};

enum class StcStatus {
    Ok,
    BadHeight,      // Height out of range
    SizeMismatch,   // cover bits and costs differ in length
    MessageTooLong, // more message bits than cover elements
    NoSolution,     // no y with H y = m changes only elements of finite cost (too few dry elements)
};

// The first count columns of H_hat (bits 0 .. h-1): with the middle bits' patterns p = 0 .. P-1 (P =
// 2^(h-2), or 1 below h = 3) shuffled by Fisher-Yates, for i = P-1 down to 1, state += 0x9E3779B97F4A7C15
// (starting from seed), swapping p[i] and p[SplitMix64(state) mod (i+1)], column t is
// p[t mod P] << 1 | 1 | 1 << (h-1). SplitMix64 is Steele, Lea and Flood's finaliser (constants
// 0xBF58476D1CE4E5B9, 0x94D049BB133111EB, shifts 30, 27, 31).
std::vector<uint32_t> StcColumns(uint64_t seed, size_t count, int height);
// The most cover elements one segment holds at height h when the code does not say: a memory bound.
size_t StcSegmentLength(int height);

// The segments of n elements carrying k <= n bits under code: how many, and segment s's elements and
// message bits.
struct StcSegment {
    size_t FirstElement, Elements, FirstBit, Bits;
};
size_t StcSegmentCount(size_t n, const StcCode& code);
StcSegment StcSegmentOf(size_t s, size_t n, size_t k, const StcCode& code);

// Binary embedding. cover: one element per byte, 0 or 1. rho[i] >= 0 is the cost of flipping element i;
// infinity marks it wet (never changed); a NaN or negative cost counts as wet too. message: k bits, one
// per byte, 0 or 1, k <= n. On Ok, changes holds the positions to flip, ascending, and H (x ^ changes)
// = message; on any other status it is empty. Time 2^h steps per element (vectorised with AVX-512 or
// AVX2 where the processor has it); memory min(n, L) * (max(1, 2^h / 8) + 5) bytes (the path bits and
// one segment's bits and costs), at most 42 MiB at h = 7 with the default L, plus the changes.
StcStatus StcEmbed(std::span<const uint8_t> cover, std::span<const float> rho, std::span<const uint8_t> message,
                   const StcCode& code, std::vector<size_t>& changes);

// The same with the cover handed over a segment at a time, so that the caller need not hold all its
// bits and costs at once (and may compute them in a keyed order on the fly): source(first, bits, rho)
// fills bits (0 or 1) and rho for the elements first .. first + bits.size() - 1, segment after segment,
// each once (a segment without message bits is skipped). Memory besides the path bits: 5 bytes per
// element of one segment.
using StcCoverSource = std::function<void(size_t first, std::span<uint8_t> bits, std::span<float> rho)>;
// Told each segment's changes (positions in the code, ascending) as soon as the segment is embedded,
// before the source is asked for the next one: a caller that knows where a segment's elements lie only
// while it handles that segment can apply them there. With done, changes are not kept (changes ends
// empty).
using StcSegmentDone = std::function<void(std::span<const size_t> changes)>;
StcStatus StcEmbed(size_t n, const StcCoverSource& source, std::span<const uint8_t> message, const StcCode& code,
                   std::vector<size_t>& changes, const StcSegmentDone& done = nullptr);

// The k message bits of stego bits y (one per byte, only the low bit counts): H y.
// k must not exceed y.size(); the result then has k bits, one per byte.
std::vector<uint8_t> StcExtract(std::span<const uint8_t> y, size_t k, const StcCode& code);
// The same with y handed over a segment at a time, in order: source(first, bits) fills the elements
// first .. first + bits.size() - 1 (a segment without message bits is skipped). Memory: one segment.
using StcBitSource = std::function<void(size_t first, std::span<uint8_t> bits)>;
std::vector<uint8_t> StcExtract(size_t n, const StcBitSource& source, size_t k, const StcCode& code);

} // namespace quillmark
