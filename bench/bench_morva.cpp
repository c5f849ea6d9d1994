// MORVA keystream: raw step rate and the cost of keying.
#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "morva/morva.h"

namespace {

using namespace quillmark;

constexpr int kStepsPerIteration = 4096;

// range(0) = 1: each output feeds the next step, as in the cipher-feedback mode (a serial chain);
// range(0) = 0: a fixed feedback byte, one step per call;
// range(0) = 12: runs of 12 steps with one feedback byte (MorvaSteps), the last output feeding the next
// run, as a placed byte's draws are made.
void BM_MorvaStep(benchmark::State& state) {
    const int64_t mode = state.range(0);
    const auto key = bench::RandomBytes(16, 1);
    MorvaStream s{};
    MorvaSetKey(s, key);
    uint8_t f = 0;
    uint8_t run[12];
    for (auto _ : state) {
        if (mode == 1) {
            for (int i = 0; i < kStepsPerIteration; ++i)
                f = MorvaStep(s, f);
        } else if (mode == 0) {
            for (int i = 0; i < kStepsPerIteration; ++i)
                f ^= MorvaStep(s, 0x5A);
        } else {
            for (int i = 0; i + 12 <= kStepsPerIteration; i += 12) {
                MorvaSteps(s, f, run, 12);
                f = run[11];
            }
        }
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations() * (mode == 12 ? kStepsPerIteration / 12 * 12 : kStepsPerIteration));
}
BENCHMARK(BM_MorvaStep)->ArgName("chained")->Arg(0)->Arg(1)->Arg(12)->MinTime(0.3);

// range(0) = key length: 16 is the salt-pass key, the others bracket the passphrase lengths.
void BM_MorvaSetKey(benchmark::State& state) {
    const auto key = bench::RandomBytes(static_cast<size_t>(state.range(0)), 2);
    MorvaStream s{};
    for (auto _ : state) {
        MorvaSetKey(s, key);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MorvaSetKey)->ArgName("key_bytes")->Arg(1)->Arg(16)->Arg(255)->MinTime(0.3);

} // namespace
