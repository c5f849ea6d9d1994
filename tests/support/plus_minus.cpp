/*
 * Builds keyed sample orders with a batched Fisher-Yates shuffle, and runs +-1 embedding and
 * extraction over whole sample arrays on the syndrome-trellis coder. Both EmbedPlusMinus overloads
 * check sizes and then hand PlusMinus two lambdas: a costs lambda that makes wrapping changes wet
 * through Dry, and a prefetch lambda over the same arrays. PlusMinus gives StcEmbed each
 * position's low bit and the cheaper of its two costs. It then moves every sample StcEmbed flips
 * up or down by one. ExtractPlusMinus reads the low bits in the same order for StcExtract, so it
 * needs the order and code used to embed.
 */
#include "support/plus_minus.h"

#include <limits>
#include <stdexcept>

#include "strong/costs.h"

namespace quillmark {

namespace {

// The 128-bit product of Lemire's draw: its high 64 bits are the drawn value, and its low 64 bits
// decide rejection.
__extension__ using Wide = unsigned __int128;
constexpr float kInf = std::numeric_limits<float>::infinity();

} // namespace

SampleOrder KeyedPermutation(size_t n, const std::function<uint64_t()>& random) {
    // Indices are stored as uint32_t, so at most 2^32 elements (indices 0 .. 2^32-1) can be
    // ordered.
    if (n > size_t{1} << 32) throw std::length_error("KeyedPermutation: more than 2^32 elements");
    SampleOrder order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    // draw(bound) is uniform in 0 .. bound-1. The threshold is always below bound, so a low half
    // of at least bound is accepted without computing the modulo.
    const auto draw = [&](uint64_t bound) -> size_t {
        Wide m = static_cast<Wide>(random()) * bound;
        if (static_cast<uint64_t>(m) < bound) {
            // 0 - bound wraps to 2^64 - bound, which has the same remainder as 2^64. For bound 3
            // the threshold is 1, so only a low half of 0 is drawn again.
            const uint64_t threshold = (0 - bound) % bound; // 2^64 mod bound
            while (static_cast<uint64_t>(m) < threshold)
                m = static_cast<Wide>(random()) * bound;
        }
        return static_cast<size_t>(m >> 64);
    };
    // The draws do not depend on the array, so those of the next batch of steps are made (and their
    // targets fetched into the cache) while this batch swaps: on a large order nearly every swap
    // would otherwise wait for memory.
    constexpr size_t kBatch = 64;
    // Two buffers alternate: drawn[which] holds this batch's targets while drawn[which ^ 1] is
    // filled for the next batch.
    size_t drawn[2][kBatch];
    // Draw b of a batch starting at top is for step i = top - b and picks from 0 .. i, hence the
    // bound top - b + 1. The loop stops before b reaches top, so step 0 is never drawn.
    const auto fill = [&](size_t* batch, size_t top) {
        for (size_t b = 0; b < kBatch && top > b; ++b) {
            batch[b] = draw(top - b + 1);
            __builtin_prefetch(order.data() + batch[b], 1);
        }
    };
    // With 0 or 1 elements the identity is the only order; for n = 0 the top below would also
    // underflow.
    if (n < 2) return order;
    size_t top = n - 1; // the step i of the batch's first draw
    fill(drawn[0], top);
    // For n = 100: the first pass swaps steps 99 .. 36 (64 swaps) after drawing steps 35 .. 1 into
    // the other buffer. The second pass has top 35, makes 35 swaps and stops.
    for (int which = 0;; which ^= 1) {
        const size_t count = std::min(kBatch, top);
        // Draws are made in falling step order across batches, so the random words are used in the
        // same sequence as in an unbatched shuffle, and the result is the same.
        if (top > kBatch) fill(drawn[which ^ 1], top - kBatch);
        for (size_t b = 0; b < count; ++b)
            std::swap(order[top - b], order[drawn[which][b]]);
        if (top <= kBatch) break;
        top -= kBatch;
    }
    return order;
}

namespace {

// +-1 embedding with the costs of sample at read by costs(at) -> {plus, minus}, wrapping changes already
// wet; prefetch(at) asks for what costs(at) will read.
template <class Costs, class Prefetch>
StcStatus PlusMinus(std::span<uint8_t> samples, std::span<const uint32_t> order, std::span<const uint8_t> message,
                    const StcCode& code, const std::function<uint64_t()>& random, size_t* changeCount,
                    const Costs& costs, const Prefetch& prefetch) {
    // Maps a code position to its sample index; an empty order is the identity.
    const auto index = [&](size_t i) -> size_t { return order.empty() ? i : order[i]; };
    std::vector<size_t> changes;
    const StcStatus status = StcEmbed(
        samples.size(),
        [&](size_t first, std::span<uint8_t> bits, std::span<float> rho) {
            // In a keyed order every sample is a cache miss; asking for those a little ahead lets the
            // misses overlap.
            constexpr size_t kAhead = 64;
            for (size_t i = 0; i < bits.size(); ++i) {
                // Prefetches only within this chunk, kAhead positions ahead.
                if (i + kAhead < bits.size()) prefetch(index(first + i + kAhead));
                const size_t at = index(first + i);
                bits[i] = samples[at] & 1;
                const auto [plus, minus] = costs(at);
                // Either direction flips the low bit, so the binary coder sees the cheaper of the
                // two.
                rho[i] = std::min(plus, minus);
            }
        },
        message, code, changes);
    // A failing embed returns before any sample is written.
    if (status != StcStatus::Ok) return status;
    uint64_t word = 0;
    int left = 0;
    for (size_t i : changes) {
        const size_t at = index(i);
        const auto [plus, minus] = costs(at);
        bool up = plus < minus;
        if (plus == minus) {
            // Random words are fetched only when a tie needs one, and each word serves 64 ties,
            // lowest bit first.
            if (left == 0) {
                word = random();
                left = 64;
            }
            up = word & 1;
            word >>= 1;
            --left;
        }
        // At 255 the plus cost is infinite, so a finite minus wins and the sample goes to 254; at
        // 0 it goes to 1.
        samples[at] = static_cast<uint8_t>(up ? samples[at] + 1 : samples[at] - 1);
    }
    if (changeCount) *changeCount = changes.size();
    return StcStatus::Ok;
}

// A cost with NaN and negatives wet, and wet where the change would wrap.
float Dry(float r, bool wraps) {
    // !(r >= 0) holds for negatives and for NaN, since every comparison with NaN is false.
    return wraps || !(r >= 0) ? kInf : r;
}

} // namespace

StcStatus EmbedPlusMinus(std::span<uint8_t> samples, std::span<const float> rhoPlus, std::span<const float> rhoMinus,
                         std::span<const uint32_t> order, std::span<const uint8_t> message, const StcCode& code,
                         const std::function<uint64_t()>& random, size_t* changeCount) {
    // Zeroed first so that a call failing on sizes or in the coder reports no changes.
    if (changeCount) *changeCount = 0;
    const size_t n = samples.size();
    if (rhoPlus.size() != n || rhoMinus.size() != n || (!order.empty() && order.size() != n))
        return StcStatus::SizeMismatch;
    return PlusMinus(
        samples, order, message, code, random, changeCount,
        [&](size_t at) {
            // +1 wraps at 255 and -1 at 0; those directions get an infinite cost.
            return std::pair{Dry(rhoPlus[at], samples[at] == 255), Dry(rhoMinus[at], samples[at] == 0)};
        },
        [&](size_t at) {
            __builtin_prefetch(samples.data() + at);
            __builtin_prefetch(rhoPlus.data() + at);
            __builtin_prefetch(rhoMinus.data() + at);
        });
}

StcStatus EmbedPlusMinus(std::span<uint8_t> samples, std::span<const float> rho, std::span<const uint32_t> order,
                         std::span<const uint8_t> message, const StcCode& code, const std::function<uint64_t()>& random,
                         size_t* changeCount) {
    if (changeCount) *changeCount = 0;
    const size_t n = samples.size();
    if (rho.size() != n || (!order.empty() && order.size() != n)) return StcStatus::SizeMismatch;
    return PlusMinus(
        samples, order, message, code, random, changeCount,
        [&](size_t at) {
            // Both directions share rho, so a change is a tie broken by random unless the sample
            // is 0 or 255.
            return std::pair{Dry(rho[at], samples[at] == 255), Dry(rho[at], samples[at] == 0)};
        },
        [&](size_t at) {
            __builtin_prefetch(samples.data() + at);
            __builtin_prefetch(rho.data() + at);
        });
}

std::vector<uint8_t> ExtractPlusMinus(std::span<const uint8_t> samples, std::span<const uint32_t> order, size_t k,
                                      const StcCode& code) {
    if (!order.empty() && order.size() != samples.size())
        throw std::invalid_argument("ExtractPlusMinus: order and samples differ in length");
    std::vector<uint8_t> bits(samples.size());
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = samples[order.empty() ? i : order[i]] & 1;
    return StcExtract(bits, k, code);
}

void SplitWetCosts(std::span<const uint8_t> samples, std::span<const float> rho, std::span<float> plus,
                   std::span<float> minus) {
    if (rho.size() != samples.size() || plus.size() != samples.size() || minus.size() != samples.size())
        throw std::invalid_argument("SplitWetCosts: sizes differ");
    for (size_t i = 0; i < samples.size(); ++i) {
        // r is read before plus and minus are written, which lets either of them be rho itself.
        const float r = rho[i];
        plus[i] = samples[i] == 255 ? kInf : r;
        minus[i] = samples[i] == 0 ? kInf : r;
    }
}

std::vector<float> HillCostsAsFloats(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels,
                                     int32_t bandRows) {
    std::vector<float> rho(samples.size());
    HillCostRows(samples, w, h, channels, bandRows, [&](int c, int32_t y, const float* row) {
        // rho is interleaved: channel c of pixel (x, y) sits at (y * w + x) * channels + c. The
        // callback hands one channel's row, which is scattered with stride channels.
        float* dst = rho.data() + static_cast<size_t>(y) * w * channels + c;
        for (int32_t x = 0; x < w; ++x)
            dst[static_cast<size_t>(x) * channels] = row[x];
    });
    return rho;
}

} // namespace quillmark
