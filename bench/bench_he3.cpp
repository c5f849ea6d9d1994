// HE3 codec throughput on a mebibyte of prose and of random bytes.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "he3/he3.h"

namespace {

using namespace quillmark;

// The input is 1 MiB, and each benchmark reports its throughput against this size.
constexpr size_t kInputSize = size_t{1} << 20;

enum class Input { Text, Random };

std::vector<uint8_t> MakeInput(Input kind) {
    // Seed 5 fixes the random input, so encode and decode see the same bytes.
    return kind == Input::Text ? bench::EnglishText(kInputSize) : bench::RandomBytes(kInputSize, 5);
}

void BM_He3Encode(benchmark::State& state, Input kind) {
    const std::vector<uint8_t> input = MakeInput(kind);
    std::vector<uint8_t> data;
    bool agrees = false;
    for (auto _ : state) {
        // The copy happens with timing paused and restores the original input, because He3Encode
        // rewrites data in place.
        state.PauseTiming();
        data = input;
        state.ResumeTiming();
        He3Encode(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kInputSize));
    // The ratio uses the last iteration's encoded size over the input. Above 1 means the encoding
    // grew the data, as it may for random bytes.
    state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(kInputSize);
}
// UseRealTime reports wall-clock time, and MinTime(0.5) runs each case for at least half a second.
BENCHMARK_CAPTURE(BM_He3Encode, text, Input::Text)->MinTime(0.5)->UseRealTime();
BENCHMARK_CAPTURE(BM_He3Encode, random, Input::Random)->MinTime(0.5)->UseRealTime();

// Bytes processed counts the decoded output, so encode and decode figures compare directly.
void BM_He3Decode(benchmark::State& state, Input kind) {
    const std::vector<uint8_t> input = MakeInput(kind);
    std::vector<uint8_t> container = input;
    // Encoding happens once before the loop, so only decoding is timed.
    He3Encode(container);
    std::vector<uint8_t> data;
    bool agrees = false;
    for (auto _ : state) {
        state.PauseTiming();
        data = container;
        state.ResumeTiming();
        agrees = He3Decode(data);
        benchmark::DoNotOptimize(data.data());
    }
    // Only the final iteration's output and result are checked against the original input.
    if (data != input || !agrees) state.SkipWithError("decoding did not give the input back");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kInputSize));
}
BENCHMARK_CAPTURE(BM_He3Decode, text, Input::Text)->MinTime(0.5)->UseRealTime();
BENCHMARK_CAPTURE(BM_He3Decode, random, Input::Random)->MinTime(0.5)->UseRealTime();

} // namespace
