// Syndrome-trellis codes (Filler, Judas and Fridrich, IEEE TIFS 2011), +-1 embedding on them, the keyed
// order of samples, and HILL costs (Li, Wang, Huang and Li, ICIP 2014).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "strong/costs.h"
#include "strong/stc.h"
#include "support/plus_minus.h"

using namespace quillmark;

namespace {

constexpr float kWet = std::numeric_limits<float>::infinity();
__extension__ using Wide = unsigned __int128;

std::vector<uint8_t> RandomBits(size_t n, std::mt19937_64& rng) {
    std::vector<uint8_t> bits(n);
    for (auto& b : bits)
        b = rng() & 1;
    return bits;
}

std::vector<uint8_t> Apply(std::vector<uint8_t> x, const std::vector<size_t>& changes) {
    for (size_t i : changes)
        x[i] ^= 1;
    return x;
}

double CostOf(const std::vector<float>& rho, const std::vector<size_t>& changes) {
    double sum = 0;
    for (size_t i : changes)
        sum += rho[i];
    return sum;
}

enum class Costs { Uniform, Random, Spread };

std::vector<float> MakeCosts(size_t n, Costs kind, double wetShare, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> rho(n);
    for (auto& r : rho) {
        switch (kind) {
        case Costs::Uniform:
            r = 1;
            break;
        case Costs::Random:
            r = unit(rng);
            break;
        case Costs::Spread: // costs over nine orders of magnitude, as HILL gives them
            r = std::pow(10.0f, 9 * unit(rng) - 3);
            break;
        }
        if (unit(rng) < wetShare) r = kWet;
    }
    return rho;
}

// The cheapest y with H y = m by trying every y, or a negative cost when none exists.
double BruteForceCost(const std::vector<uint8_t>& x, const std::vector<float>& rho, const std::vector<uint8_t>& m,
                      const StcCode& code) {
    const size_t n = x.size();
    double best = -1;
    for (uint32_t flips = 0; flips < (1u << n); ++flips) {
        std::vector<uint8_t> y = x;
        double cost = 0;
        for (size_t i = 0; i < n; ++i)
            if (flips >> i & 1) {
                y[i] ^= 1;
                cost += rho[i];
            }
        if (std::isinf(cost) || (best >= 0 && cost >= best)) continue;
        if (StcExtract(y, m.size(), code) == m) best = cost;
    }
    return best;
}

// The Viterbi pass finds the cheapest solution, or reports that there is none, on problems small enough
// to try every y, in each forward pass.
TEST(Stc, MatchesExhaustiveSearch) {
    std::mt19937_64 rng(1);
    for (int height : {1, 2, 3, 4, 6}) {
        for (size_t n : {1, 5, 9, 13}) {
            for (size_t k = 1; k <= n; k += (n > 6 ? 3 : 1)) {
                for (double wet : {0.0, 0.3}) {
                    SCOPED_TRACE(testing::Message() << "h " << height << " n " << n << " k " << k << " wet " << wet);
                    StcCode code{height, rng()};
                    const auto x = RandomBits(n, rng), m = RandomBits(k, rng);
                    const auto rho = MakeCosts(n, Costs::Random, wet, rng);
                    const double best = BruteForceCost(x, rho, m, code);
                    for (StcKernel kernel : {StcKernel::Avx512, StcKernel::Avx2, StcKernel::Portable}) {
                        code.Kernel = kernel;
                        std::vector<size_t> changes;
                        const StcStatus status = StcEmbed(x, rho, m, code, changes);
                        if (best < 0) {
                            EXPECT_EQ(status, StcStatus::NoSolution);
                            EXPECT_TRUE(changes.empty());
                            continue;
                        }
                        ASSERT_EQ(status, StcStatus::Ok);
                        EXPECT_EQ(StcExtract(Apply(x, changes), k, code), m);
                        EXPECT_NEAR(CostOf(rho, changes), best, 1e-4);
                    }
                }
            }
        }
    }
}

// Round trips over random covers, costs and lengths, up to one bit an element where none is wet, and over
// several segments: H y = m, wet elements never change, the changes are listed once each, ascending.
TEST(Stc, RoundTrips) {
    struct Case {
        int height;
        size_t n;
        double rate; // of the dry elements
        Costs costs;
        double wet;
    };
    const Case cases[] = {
        {7, 1, 1.0, Costs::Uniform, 0},
        {7, 1000, 0.5, Costs::Uniform, 0},
        {7, 1000, 0.05, Costs::Random, 0.2},
        {7, 100000, 0.1, Costs::Spread, 0.1},
        {7, 20000, 0.4, Costs::Random, 0.5},
        {7, 3001, 0.003, Costs::Random, 0},
        {8, 20000, 0.3, Costs::Spread, 0.3},
        {10, 5000, 0.2, Costs::Random, 0.1},
        {3, 5000, 0.7, Costs::Random, 0},
        {5, 777, 0.95, Costs::Uniform, 0},
        {7, 20000, 0.99, Costs::Random, 0},
        {7, 5000, 1.0, Costs::Spread, 0},
        {12, 140000, 0.1, Costs::Random, 0.05}, // three segments at this height
        // Five segments, one bit short of one bit an element: a split of the bits apart from the
        // elements' would give one segment more bits than elements.
        {12, 262148, 0.9999962, Costs::Random, 0}, // k = 262147
    };
    std::mt19937_64 rng(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.height << " n " << c.n << " rate " << c.rate);
        const StcKernel kernel = c.n % 3 == 0 ? StcKernel::Avx2 : c.n % 2 ? StcKernel::Portable : StcKernel::Best;
        const StcCode code{c.height, rng(), kernel}; // the passes share the cases
        const auto x = RandomBits(c.n, rng);
        const auto rho = MakeCosts(c.n, c.costs, c.wet, rng);
        const size_t dry = static_cast<size_t>(std::count_if(rho.begin(), rho.end(), [](float r) { return r < kWet; }));
        const size_t k = std::max<size_t>(1, static_cast<size_t>(c.rate * static_cast<double>(dry)));
        const auto m = RandomBits(k, rng);
        std::vector<size_t> changes;
        ASSERT_EQ(StcEmbed(x, rho, m, code, changes), StcStatus::Ok);
        EXPECT_TRUE(std::adjacent_find(changes.begin(), changes.end(), std::greater_equal<>()) == changes.end());
        for (size_t i : changes)
            ASSERT_LT(rho[i], kWet) << "wet element " << i << " changed";
        EXPECT_EQ(StcExtract(Apply(x, changes), k, code), m);
    }
}

// The code depends on the seed: another seed reads something else from the same stego bits.
TEST(Stc, SeedChoosesTheCode) {
    std::mt19937_64 rng(3);
    const auto x = RandomBits(4000, rng), m = RandomBits(400, rng);
    const std::vector<float> rho(x.size(), 1.0f);
    std::vector<size_t> changes;
    ASSERT_EQ(StcEmbed(x, rho, m, StcCode{7, 11}, changes), StcStatus::Ok);
    const auto y = Apply(x, changes);
    EXPECT_EQ(StcExtract(y, m.size(), StcCode{7, 11}), m);
    EXPECT_NE(StcExtract(y, m.size(), StcCode{7, 12}), m);
    // Every column has its first and last rows; the middle patterns all come before any repeats.
    const std::vector<uint32_t> cols = StcColumns(11, 40, 7);
    std::vector<uint32_t> first(cols.begin(), cols.begin() + 32);
    std::sort(first.begin(), first.end());
    EXPECT_TRUE(std::adjacent_find(first.begin(), first.end()) == first.end());
    for (size_t t = 0; t < cols.size(); ++t) {
        EXPECT_EQ(cols[t] & 0x41u, 0x41u);
        EXPECT_EQ(cols[t] >> 7, 0u);
        if (t >= 32) {
            EXPECT_EQ(cols[t], cols[t - 32]);
        }
    }
    EXPECT_NE(StcColumns(12, 40, 7), cols);
}

// The code and the order as the header describes them, worked out by hand from that description: a
// reader written from it reads what this embedder writes.
TEST(Stc, AsDescribed) {
    EXPECT_EQ(StcColumns(1, 6, 7), (std::vector<uint32_t>{0x73, 0x5b, 0x45, 0x59, 0x71, 0x7f}));
    // h = 3, seed 5: columns 7 5 7 (5). Ten elements carry four bits in blocks of 2, 3, 2, 3 elements;
    // the third block keeps two rows (mask 3), the last one (mask 1):
    // 7 -> bit 1, acc 3; 3^7^5 = 1 -> bit 1, acc 0; 5&3 = 1 -> bit 1, acc 0; (7^5)&1 = 0 -> bit 0.
    const std::vector<uint8_t> y{1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    EXPECT_EQ(StcColumns(5, 4, 3), (std::vector<uint32_t>{7, 5, 7, 5}));
    EXPECT_EQ(StcExtract(y, 4, StcCode{3, 5}), (std::vector<uint8_t>{1, 1, 1, 0}));
    // The order of ten from the words SplitMix64(1), SplitMix64(2), ...
    uint64_t counter = 0;
    const auto splitMix = [&counter] {
        uint64_t z = ++counter;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    const SampleOrder order = KeyedPermutation(10, splitMix);
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.end()), (std::vector<uint32_t>{9, 1, 2, 8, 6, 4, 5, 0, 7, 3}));
}

// What cannot be embedded is said so, and nothing is changed.
TEST(Stc, Failures) {
    std::mt19937_64 rng(4);
    const auto x = RandomBits(1000, rng);
    std::vector<float> rho = MakeCosts(1000, Costs::Random, 0.5, rng);
    const size_t dry = static_cast<size_t>(std::count_if(rho.begin(), rho.end(), [](float r) { return r < kWet; }));
    std::vector<size_t> changes{1, 2};

    // More bits than dry elements: at most 2^dry of the 2^k syndromes are reachable.
    EXPECT_EQ(StcEmbed(x, rho, RandomBits(dry + 40, rng), StcCode{}, changes), StcStatus::NoSolution);
    EXPECT_TRUE(changes.empty());

    // All wet, and the first bit differs from what the cover already says.
    const std::vector<float> allWet(x.size(), kWet);
    auto m = StcExtract(x, 5, StcCode{});
    m[0] ^= 1;
    EXPECT_EQ(StcEmbed(x, allWet, m, StcCode{}, changes), StcStatus::NoSolution);
    // A NaN or negative cost is wet too.
    const std::vector<float> odd(x.size(), std::nanf("")), negative(x.size(), -1.0f);
    EXPECT_EQ(StcEmbed(x, odd, m, StcCode{}, changes), StcStatus::NoSolution);
    EXPECT_EQ(StcEmbed(x, negative, m, StcCode{}, changes), StcStatus::NoSolution);
    // ... unless the cover already carries the message.
    m[0] ^= 1;
    EXPECT_EQ(StcEmbed(x, allWet, m, StcCode{}, changes), StcStatus::Ok);
    EXPECT_TRUE(changes.empty());

    EXPECT_EQ(StcEmbed(x, rho, RandomBits(1001, rng), StcCode{}, changes), StcStatus::MessageTooLong);
    EXPECT_EQ(StcEmbed(x, std::vector<float>(999, 1.0f), m, StcCode{}, changes), StcStatus::SizeMismatch);
    EXPECT_EQ(StcEmbed(x, rho, m, StcCode{0, 1}, changes), StcStatus::BadHeight);
    EXPECT_EQ(StcEmbed(x, rho, m, StcCode{kStcMaxHeight + 1, 1}, changes), StcStatus::BadHeight);
    EXPECT_EQ(StcEmbed(x, rho, {}, StcCode{}, changes), StcStatus::Ok);
    EXPECT_TRUE(changes.empty());
    EXPECT_THROW(StcExtract(x, 1001, StcCode{}), std::invalid_argument);
}

// Inverse binary entropy: the least share of changes that carries a bits per element.
double InverseEntropy(double a) {
    double lo = 0, hi = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double p = (lo + hi) / 2;
        const double h = -p * std::log2(p) - (1 - p) * std::log2(1 - p);
        (h < a ? lo : hi) = p;
    }
    return (lo + hi) / 2;
}

// At uniform costs the embedding efficiency (bits per change) comes near the bound a / H^-1(a). With a
// keyed H_hat at this height the code keeps 88 % of the bound at rate 1/2, 78 % at 1/20 and 73 % at 1/50
// (the paper's optimised submatrices do a little better); the floors leave room for the draw of the seed.
TEST(Stc, EfficiencyNearTheBound) {
    static_assert(kStcHeight == 7, "the floors are for h = 7");
    std::mt19937_64 rng(5);
    const size_t n = 100000;
    const std::pair<int, double> rates[] = {{2, 0.85}, {4, 0.80}, {10, 0.77}, {20, 0.75}, {50, 0.70}};
    for (auto [denominator, floor] : rates) {
        const size_t k = n / static_cast<size_t>(denominator);
        const double rate = 1.0 / denominator, bound = rate / InverseEntropy(rate);
        double bits = 0, flips = 0;
        for (int trial = 0; trial < 3; ++trial) {
            const auto x = RandomBits(n, rng), m = RandomBits(k, rng);
            std::vector<size_t> changes;
            ASSERT_EQ(StcEmbed(x, std::vector<float>(n, 1.0f), m, StcCode{kStcHeight, rng()}, changes), StcStatus::Ok);
            bits += static_cast<double>(k);
            flips += static_cast<double>(changes.size());
        }
        const double e = bits / flips;
        EXPECT_GT(e, floor * bound) << "rate 1/" << denominator << ": " << e << " bits a change, bound " << bound;
        EXPECT_LT(e, 1.02 * bound) << "rate 1/" << denominator << ": " << e << " bits a change, bound " << bound;
    }
}

std::function<uint64_t()> Stream(uint64_t seed) {
    return [rng = std::mt19937_64(seed)]() mutable { return rng(); };
}

TEST(KeyedPermutation, IsAKeyedPermutation) {
    for (size_t n : {0, 1, 2, 1000}) {
        const SampleOrder order = KeyedPermutation(n, Stream(7));
        std::vector<uint32_t> sorted(order.begin(), order.end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> identity(n);
        std::iota(identity.begin(), identity.end(), 0u);
        EXPECT_EQ(sorted, identity);
        EXPECT_EQ(KeyedPermutation(n, Stream(7)), order);
        if (n >= 1000) {
            EXPECT_NE(KeyedPermutation(n, Stream(8)), order);
        }
    }
    // The order is the plain shuffle as described, step by step (the shuffle draws ahead of its swaps).
    const size_t n = 100000;
    SampleOrder plain(n);
    std::iota(plain.begin(), plain.end(), 0u);
    auto random = Stream(10);
    for (size_t i = n - 1; i >= 1; --i) {
        const uint64_t bound = i + 1;
        Wide m = Wide{random()} * bound;
        while (static_cast<uint64_t>(m) < (0 - bound) % bound)
            m = Wide{random()} * bound;
        std::swap(plain[i], plain[static_cast<size_t>(m >> 64)]);
    }
    EXPECT_EQ(KeyedPermutation(n, Stream(10)), plain);

    // Every order of three is about equally likely (6000 draws, 1000 each expected).
    std::map<SampleOrder, int> seen;
    auto three = Stream(9);
    for (int i = 0; i < 6000; ++i)
        ++seen[KeyedPermutation(3, three)];
    EXPECT_EQ(seen.size(), 6u);
    for (const auto& [order, count] : seen)
        EXPECT_NEAR(count, 1000, 150);
}

// +-1 embedding over a keyed order: every sample moves by at most one, never wraps, never moves where
// both directions are wet, moves the cheaper way, and the message comes back.
TEST(PlusMinus, RoundTrip) {
    std::mt19937_64 rng(10);
    const size_t n = 30000;
    std::vector<uint8_t> samples(n);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> plus(n), minus(n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng();
        samples[i] = static_cast<uint8_t>(r % 5 == 0 ? 0 : r % 5 == 1 ? 255 : r >> 8);
        plus[i] = unit(rng);
        minus[i] = i % 3 == 0 ? plus[i] : unit(rng); // a third tie
        if (i % 17 == 0) plus[i] = minus[i] = kWet;
    }
    for (size_t i = 1; i < 200; i += 3) { // finite costs given for a wrapping change
        samples[i] = i % 2 ? 0 : 255;
        plus[i] = minus[i] = 0.001f;
    }
    const auto order = KeyedPermutation(n, Stream(11));
    const auto message = RandomBits(n / 8, rng);
    const StcCode code{kStcHeight, 12};
    std::vector<uint8_t> stego = samples;
    size_t count = 0;
    ASSERT_EQ(EmbedPlusMinus(stego, plus, minus, order, message, code, Stream(13), &count), StcStatus::Ok);
    size_t changed = 0, up = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = stego[i] - samples[i];
        if (d == 0) continue;
        ++changed;
        ASSERT_EQ(std::abs(d), 1) << i;
        ASSERT_FALSE(std::isinf(plus[i]) && std::isinf(minus[i])) << i;
        if (plus[i] < minus[i] && samples[i] != 255) {
            EXPECT_EQ(d, 1) << i;
        }
        if (minus[i] < plus[i] && samples[i] != 0) {
            EXPECT_EQ(d, -1) << i;
        }
        up += d == 1;
    }
    EXPECT_EQ(changed, count);
    EXPECT_GT(up, changed / 4); // both directions used
    EXPECT_LT(up, changed * 3 / 4);
    EXPECT_EQ(ExtractPlusMinus(stego, order, message.size(), code), message);
    EXPECT_NE(ExtractPlusMinus(stego, KeyedPermutation(n, Stream(14)), message.size(), code), message);

    // The samples' own order, and a failure that leaves the samples alone.
    std::vector<uint8_t> plain = samples;
    ASSERT_EQ(EmbedPlusMinus(plain, plus, minus, {}, message, code, Stream(13)), StcStatus::Ok);
    EXPECT_EQ(ExtractPlusMinus(plain, {}, message.size(), code), message);
    std::vector<uint8_t> untouched = samples;
    const std::vector<float> wet(n, kWet);
    EXPECT_EQ(EmbedPlusMinus(untouched, wet, wet, order, message, code, Stream(13)), StcStatus::NoSolution);
    EXPECT_EQ(untouched, samples);
    EXPECT_EQ(EmbedPlusMinus(untouched, plus, minus, std::span(order).first(10), message, code, Stream(13)),
              StcStatus::SizeMismatch);
}

// One cost for both directions is the same problem as two equal arrays: the same samples move the same
// way (ties draw the same bits), and the wrapping directions stay wet.
TEST(PlusMinus, SymmetricCosts) {
    std::mt19937_64 rng(16);
    const size_t n = 20000;
    std::vector<uint8_t> samples(n);
    std::vector<float> rho(n);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i % 7 == 1 ? 255 : rng());
        rho[i] = i % 7 < 2 ? 0.0001f : unit(rng); // the extremes the cheapest
    }
    const auto order = KeyedPermutation(n, Stream(17));
    const auto message = RandomBits(n / 4, rng);
    const StcCode code{kStcHeight, 18};
    std::vector<uint8_t> one = samples, two = samples;
    ASSERT_EQ(EmbedPlusMinus(one, rho, order, message, code, Stream(19)), StcStatus::Ok);
    ASSERT_EQ(EmbedPlusMinus(two, rho, rho, order, message, code, Stream(19)), StcStatus::Ok);
    EXPECT_EQ(one, two);
    EXPECT_EQ(ExtractPlusMinus(one, order, message.size(), code), message);
    size_t extremes = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_LE(std::abs(one[i] - samples[i]), 1) << i;
        extremes += one[i] != samples[i] && i % 7 < 2;
    }
    EXPECT_GT(extremes, 0u); // the cheap extremes were used, and moved inwards
    EXPECT_EQ(EmbedPlusMinus(one, std::span(rho).first(10), order, message, code, Stream(19)), StcStatus::SizeMismatch);
}

// HILL on a one-byte-a-pixel or B G R picture.
std::vector<float> Hill(const std::vector<uint8_t>& samples, int32_t w, int32_t h, int channels) {
    return HillCostsAsFloats(samples, w, h, channels);
}

TEST(Hill, FlatAndStraightEdgesCostTheSameEverywhere) {
    // KB is the product of second differences across and down, so a picture that is constant along
    // one direction has no residual; symmetric padding adds no edge at the borders.
    const int32_t w = 23, h = 17;
    std::vector<uint8_t> flat(w * h, 128), columns(w * h), rows(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            columns[y * w + x] = x < 10 ? 20 : 200;
            rows[y * w + x] = static_cast<uint8_t>(y * y);
        }
    for (const auto* picture : {&flat, &columns, &rows})
        for (float r : Hill(*picture, w, h, 1))
            ASSERT_FLOAT_EQ(r, kHillFlatCost);
}

TEST(Hill, DiagonalEdgeLowersTheCostNearIt) {
    const int32_t w = 40, h = 40;
    std::vector<uint8_t> picture(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            picture[y * w + x] = x + y < 40 ? 60 : 160;
    const auto rho = Hill(picture, w, h, 1);
    // On the edge, a flat neighbourhood within the 15 x 15 mean still raises the cost, but less so.
    EXPECT_LT(rho[20 * w + 20], 0.6f * kHillFlatCost);
    EXPECT_LT(rho[20 * w + 20], rho[23 * w + 23]);
    EXPECT_LT(rho[23 * w + 23], rho[25 * w + 25]);
    EXPECT_FLOAT_EQ(rho[2 * w + 2], kHillFlatCost); // 36 off along x + y: beyond every filter's reach
    EXPECT_FLOAT_EQ(rho[37 * w + 37], kHillFlatCost);
}

// A 0/1 checkerboard by hand: inside, |KB * X| = 16 |X - 1/2| = 8, so the cost is 1/8. Symmetric
// padding repeats the border sample, so the second difference there is half as large: the residual is
// 8 u(x) u(y) with u = 1/2 at the border, its 3 x 3 mean 8 U(x) U(y) with U = 2/3, 5/6, 1, ...; the 15 x
// 15 mean of the reciprocal at a corner takes indices 6 .. 0, 0 .. 7 along each axis: (1/8) (16.4/15)^2.
// The checkerboard sits in the green byte of B G R pixels; the flat blue and red stay at the flat cost.
TEST(Hill, CheckerboardByHand) {
    const int32_t w = 40, h = 40;
    std::vector<uint8_t> bgr(w * h * 3, 77);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bgr[(y * w + x) * 3 + 1] = static_cast<uint8_t>((x + y) % 2);
    const auto rho = Hill(bgr, w, h, 3);
    const auto at = [&](int32_t x, int32_t y, int c) { return rho[(y * w + x) * 3 + c]; };
    const float corner = 0.125f * (16.4f / 15) * (16.4f / 15);
    EXPECT_NEAR(at(20, 20, 1), 0.125f, 1e-6);
    EXPECT_NEAR(at(0, 0, 1), corner, 1e-6);
    EXPECT_NEAR(at(w - 1, h - 1, 1), corner, 1e-6);
    EXPECT_NEAR(at(0, 20, 1), 0.125f * 16.4f / 15, 1e-6);
    EXPECT_FLOAT_EQ(at(20, 20, 0), kHillFlatCost);
    EXPECT_FLOAT_EQ(at(0, 0, 2), kHillFlatCost);
    EXPECT_THROW(Hill(bgr, w, h - 1, 3), std::invalid_argument);
}

// Mirroring the picture mirrors its costs; a picture smaller than the widest filter still works.
TEST(Hill, MirroredPictureMirroredCosts) {
    std::mt19937_64 rng(15);
    for (auto [w, h] : {std::pair{31, 19}, std::pair{5, 3}, std::pair{1, 1}}) {
        std::vector<uint8_t> picture(w * h), mirrored(w * h);
        for (auto& v : picture)
            v = static_cast<uint8_t>(rng());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                mirrored[y * w + (w - 1 - x)] = picture[y * w + x];
        const auto rho = Hill(picture, w, h, 1), flipped = Hill(mirrored, w, h, 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_GT(rho[y * w + x], 0.0f);
                // Equal but for the order of the sums.
                ASSERT_NEAR(rho[y * w + x], flipped[y * w + w - 1 - x], 1e-5 * rho[y * w + x]) << x << "," << y;
            }
    }
}

// The costs are computed a band of rows at a time; every band height must give exactly the costs of one
// band over the whole picture, at the top and bottom edges and on pictures shorter than the filters' reach.
TEST(Hill, AnyBandGivesTheSameCosts) {
    std::mt19937_64 rng(16);
    for (auto [w, h] : {std::pair{7, 1}, std::pair{5, 2}, std::pair{9, 3}, std::pair{17, 19}, std::pair{13, 40}}) {
        std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
        for (auto& v : bgr)
            v = static_cast<uint8_t>(rng() % 7 == 0 ? 128 : rng()); // some flat runs among the noise
        const std::vector<float> whole = HillCostsAsFloats(bgr, w, h, 3, h);
        for (int32_t band : {1, 2, 5, 8, 9, 18, h - 1, h + 3}) {
            if (band < 1) continue;
            const std::vector<float> rho = HillCostsAsFloats(bgr, w, h, 3, band);
            ASSERT_EQ(rho, whole) << w << "x" << h << " in bands of " << band;
        }
    }
}

TEST(Hill, WrappingChangesAreWet) {
    const std::vector<uint8_t> samples{0, 1, 254, 255, 128};
    const std::vector<float> rho{1, 2, 3, 4, 5};
    std::vector<float> plus(5), minus(5);
    SplitWetCosts(samples, rho, plus, minus);
    EXPECT_EQ(plus, (std::vector<float>{1, 2, 3, kWet, 5}));
    EXPECT_EQ(minus, (std::vector<float>{kWet, 2, 3, 4, 5}));
}

} // namespace
