// The strong form's coding engine at the carrier sizes that matter: syndrome-trellis embedding and
// extraction (samples a second, heap taken), and HILL costs, on a 1920x1080 and a 4000x3000 carrier.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "strong/costs.h"
#include "strong/stc.h"
#include "support/plus_minus.h"

namespace {

using namespace quillmark;

// Arguments: height, width, picture height, message bits per 1000 samples.
void BM_StcEmbed(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1) * state.range(2) * 3);
    const size_t k = n * static_cast<size_t>(state.range(3)) / 1000;
    const std::vector<uint8_t> noise = bench::RandomBytes(n + k, 21);
    std::vector<uint8_t> cover(n), message(k);
    std::vector<float> rho(n);
    for (size_t i = 0; i < n; ++i) {
        cover[i] = noise[i] & 1;
        rho[i] = 0.05f + static_cast<float>(noise[i] >> 1) / 16.0f;
    }
    for (size_t j = 0; j < k; ++j)
        message[j] = noise[n + j] & 1;
    std::vector<size_t> changes;
    for (auto _ : state) {
        if (StcEmbed(cover, rho, message, StcCode{height, 1}, changes) != StcStatus::Ok)
            state.SkipWithError("no solution");
        benchmark::DoNotOptimize(changes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    // The working memory besides the changes: path bits and a segment's bits and costs.
    const size_t segment = std::min(n, StcSegmentLength(height));
    state.counters["work_MB"] = static_cast<double>(segment * ((size_t{1} << height) / 8 + 5)) / 1e6;
    state.counters["changes"] = static_cast<double>(changes.size());
}
BENCHMARK(BM_StcEmbed)
    ->Args({7, 1920, 1080, 132}) // 100 KiB into 1920x1080
    ->Args({8, 1920, 1080, 132})
    ->Args({10, 1920, 1080, 132})
    ->Args({7, 4000, 3000, 233}) // 1 MiB into 4000x3000
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_StcExtract(benchmark::State& state) {
    const size_t n = 4000 * 3000 * 3, k = n * 233 / 1000;
    const std::vector<uint8_t> y = bench::RandomBytes(n, 22);
    for (auto _ : state)
        benchmark::DoNotOptimize(StcExtract(y, k, StcCode{kStcHeight, 1}).data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_StcExtract)->Unit(benchmark::kMillisecond);

// Arguments: width, height.
void BM_HillCosts(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> bgr = bench::RandomBytes(static_cast<size_t>(w) * h * 3, 23);
    std::vector<uint16_t> rho(bgr.size());
    for (auto _ : state)
        HillCosts(bgr, w, h, 3, rho);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bgr.size()));
}
BENCHMARK(BM_HillCosts)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

// The whole engine side of a strong hide after the key derivation: HILL costs, the keyed order and
// +-1 embedding of the payload. Arguments: width, height, payload KiB.
void BM_PlusMinusHill(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    const std::vector<uint8_t> picture = bench::RandomBytes(n, 24);
    const std::vector<uint8_t> payload = bench::RandomBytes(static_cast<size_t>(state.range(2)) * 8192, 25);
    std::vector<uint8_t> message(payload.size());
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = payload[i] & 1;
    size_t changes = 0;
    for (auto _ : state) {
        PixelBytes samples(picture.begin(), picture.end());
        const std::vector<float> rho = HillCostsAsFloats(samples, w, h, 3);
        uint64_t s = 1;
        const SampleOrder order =
            KeyedPermutation(n, [&] { return s = s * 6364136223846793005ull + 1442695040888963407ull; });
        if (EmbedPlusMinus(
                samples, rho, order, message, StcCode{kStcHeight, 2}, [&] { return s += 1; }, &changes) !=
            StcStatus::Ok)
            state.SkipWithError("no solution");
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_PlusMinusHill)
    ->Args({1920, 1080, 100})
    ->Args({4000, 3000, 1024})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_KeyedPermutation(benchmark::State& state) {
    const size_t n = 4000 * 3000 * 3;
    uint64_t s = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            KeyedPermutation(n, [&] { return s = s * 6364136223846793005ull + 1442695040888963407ull; }).data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_KeyedPermutation)->Unit(benchmark::kMillisecond);

} // namespace
