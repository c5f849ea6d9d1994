// What one passphrase guess costs a guesser in each form: keying the pixel order and reading the
// 3-byte length header, which rejects nearly every wrong passphrase. The strong form first pays for
// its Argon2id derivation (the carrier's salt is computed once per carrier, so it is left out).
// BM_GuessStrong reports the ratio of the two in processor time (steady under a shared machine's load)
// as x_plain.
#include <cstdint>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "hiding/placement.h"
#include "morva/strong_seal.h"

namespace {

using namespace quillmark;

constexpr int32_t kW = 640, kH = 480;

const CarrierCanvas& SharedCarrier() {
    static const CarrierCanvas canvas = [] {
        CarrierCanvas c(kW, kH);
        const std::vector<uint8_t> noise = bench::RandomBytes(c.Bgr.size(), 7);
        c.Bgr.assign(noise.begin(), noise.end());
        return c;
    }();
    return canvas;
}

// The guesses are numbered so that no two key the generator alike.
std::string Guess(uint64_t n) {
    return "guess " + std::to_string(n);
}

// True when the header is plausible, which a wrong passphrase rarely gives.
bool HeaderCheck(const CarrierCanvas& canvas, std::string_view key) {
    PositionGenerator g;
    StartPlacement(g, canvas, key);
    int64_t l = 0;
    for (int k = 0; k < 3; ++k)
        l |= int64_t{ReadDataByte(g, canvas)} << (8 * k);
    return l != 0 && PayloadFits(l, canvas.W, canvas.H);
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double PlainGuessSeconds(int guesses) {
    const CarrierCanvas& canvas = SharedCarrier();
    const double start = ThreadSeconds();
    for (int i = 0; i < guesses; ++i)
        benchmark::DoNotOptimize(HeaderCheck(canvas, Guess(static_cast<uint64_t>(i))));
    return (ThreadSeconds() - start) / guesses;
}

void BM_GuessPlain(benchmark::State& state) {
    const CarrierCanvas& canvas = SharedCarrier();
    uint64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(HeaderCheck(canvas, Guess(n++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuessPlain)->Unit(benchmark::kMicrosecond);

void BM_GuessStrong(benchmark::State& state) {
    const CarrierCanvas& canvas = SharedCarrier();
    const StrongSalt salt = StrongCarrierSalt(canvas.W, canvas.H, canvas.Bgr);
    const double plain = PlainGuessSeconds(20000);
    uint64_t n = 0;
    double total = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        StrongKeys keys;
        DeriveStrongKeys(Guess(n++), salt, keys);
        benchmark::DoNotOptimize(HeaderCheck(canvas, keys.PositionKey()));
        total += ThreadSeconds() - start;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x_plain"] = total / static_cast<double>(state.iterations()) / plain;
    state.counters["mem_MiB"] = static_cast<double>(kStrongMemLimit >> 20);
}
BENCHMARK(BM_GuessStrong)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The carrier salt: one BLAKE2b pass over a 12-megapixel carrier, paid once per read or write.
void BM_CarrierSalt12MP(benchmark::State& state) {
    static const CarrierCanvas big = [] {
        CarrierCanvas c(4000, 3000);
        const std::vector<uint8_t> noise = bench::RandomBytes(c.Bgr.size(), 8);
        c.Bgr.assign(noise.begin(), noise.end());
        return c;
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(StrongCarrierSalt(big.W, big.H, big.Bgr));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(big.Bgr.size()));
}
BENCHMARK(BM_CarrierSalt12MP)->Unit(benchmark::kMillisecond);

} // namespace
