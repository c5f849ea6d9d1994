// Pixel placement on a 12-megapixel carrier: draw rate, per-byte cost of writing and reading as the
// carrier fills up, and the memory the used-pixel table takes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "plain/placement.h"

namespace {

using namespace quillmark;

constexpr int32_t kW = 4000, kH = 3000;
constexpr const char* kPassphrase = "correct horse battery staple";

// A noisy photograph stand-in and a payload as large as the carrier takes, built once.
struct Carrier {
    CarrierCanvas canvas{kW, kH};
    std::vector<uint8_t> payload;
    Carrier() {
        const std::vector<uint8_t> noise = bench::RandomBytes(canvas.Bgr.size(), 3);
        canvas.Bgr.assign(noise.begin(), noise.end());
        payload = bench::RandomBytes(static_cast<size_t>(PayloadCapacity(kW, kH)), 4);
    }
};

const Carrier& SharedCarrier() {
    static const Carrier carrier;
    return carrier;
}

int64_t PayloadLength(int64_t permille) {
    return PayloadCapacity(kW, kH) * permille / 1000;
}

void StartWriting(PositionGenerator& g, CarrierCanvas& canvas, int64_t length) {
    StartPlacement(g, canvas, kPassphrase);
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, canvas, static_cast<uint8_t>(length >> (8 * k)));
}

int64_t StartReading(PositionGenerator& g, const CarrierCanvas& canvas) {
    StartPlacement(g, canvas, kPassphrase);
    int64_t length = 0;
    for (int k = 0; k < 3; ++k)
        length |= int64_t{ReadDataByte(g, canvas)} << (8 * k);
    return length;
}

void SetPerByteCounters(benchmark::State& state, int64_t length) {
    state.SetItemsProcessed(state.iterations() * length);
    state.counters["payload_bytes"] = static_cast<double>(length);
    // Seconds per payload byte (shown with an SI prefix, e.g. 95n).
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(length), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NextPixelPosition(benchmark::State& state) {
    // 1 % of the pixels per iteration, starting from a cleared table: the probe nearly never moves.
    constexpr int kDraws = kW * kH / 100;
    const CarrierCanvas canvas(kW, kH);
    MorvaStream stream{};
    PositionGenerator g;
    g.Stream = &stream;
    for (auto _ : state) {
        state.PauseTiming();
        StartPlacement(g, canvas, kPassphrase);
        state.ResumeTiming();
        for (int i = 0; i < kDraws; ++i)
            NextPixelPosition(g);
        benchmark::DoNotOptimize(g.CurrentX);
    }
    if (g.PositionOverflow) state.SkipWithError("position overflow on a nearly empty carrier");
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_NextPixelPosition)->MinTime(0.5)->UseRealTime();

// range(0) = payload size in thousandths of PayloadCapacity(4000, 3000); range(1) = 1 to hand the
// payload over in one call (WriteDataBytes, ReadDataBytes, as the operations do), 0 byte by byte, and
// for the writes 2 in one call without the second core, to show what it gains.
// The per-byte figure is the average over the whole payload, so the cost of the crowded end is
// spread over all of it.
void BM_WritePayload(benchmark::State& state) {
    const Carrier& carrier = SharedCarrier();
    const int64_t length = PayloadLength(state.range(0));
    CarrierCanvas canvas;
    MorvaStream stream{};
    PositionGenerator g;
    g.Stream = &stream;
    // In one call the runs are drawn on a second core, as a hide on a carrier this large draws them.
    const auto helper = state.range(1) == 1 ? std::make_shared<SecondCore>() : nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        canvas = carrier.canvas;
        StartWriting(g, canvas, length);
        g.Helper = helper;
        state.ResumeTiming();
        if (state.range(1)) {
            WriteDataBytes(g, canvas, std::span(carrier.payload.data(), static_cast<size_t>(length)));
        } else {
            for (int64_t i = 0; i < length; ++i)
                WriteDataByte(g, canvas, carrier.payload[static_cast<size_t>(i)]);
        }
        benchmark::DoNotOptimize(canvas.Bgr.data());
    }
    if (g.PositionOverflow) state.SkipWithError("position overflow within the capacity");
    SetPerByteCounters(state, length);
}

void BM_ReadPayload(benchmark::State& state) {
    const Carrier& carrier = SharedCarrier();
    const int64_t length = PayloadLength(state.range(0));
    CarrierCanvas canvas = carrier.canvas;
    MorvaStream stream{};
    PositionGenerator g;
    g.Stream = &stream;
    StartWriting(g, canvas, length);
    for (int64_t i = 0; i < length; ++i)
        WriteDataByte(g, canvas, carrier.payload[static_cast<size_t>(i)]);

    // A read gets the low bits from the decode, which has its own benchmark; here only the walk.
    CarrierBits bits;
    PullLowBits(canvas, bits);
    std::vector<uint8_t> read(static_cast<size_t>(length));
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t header = StartReading(g, canvas);
        state.ResumeTiming();
        if (state.range(1)) {
            ReadDataBytes(g, bits, read);
        } else {
            for (auto& b : read)
                b = ReadDataByte(g, canvas);
        }
        benchmark::DoNotOptimize(read.data());
        if (header != length) state.SkipWithError("length header read back wrong");
    }
    // A fast reader that returns the wrong bytes is no result.
    if (!std::equal(read.begin(), read.end(), carrier.payload.begin()))
        state.SkipWithError("payload read back differs from what was written");
    SetPerByteCounters(state, length);
}

// The large fills take a good fraction of a second each, so one iteration per repetition is plenty.
void FillLevels(benchmark::internal::Benchmark* b) {
    b->ArgNames({"permille", "whole"});
    for (int whole : {0, 1})
        for (int permille : {100, 500, 900, 990, 999})
            b->Args({permille, whole});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void WriteLevels(benchmark::internal::Benchmark* b) {
    FillLevels(b);
    for (int permille : {100, 500, 900, 990, 999})
        b->Args({permille, 2});
}
BENCHMARK(BM_WritePayload)->Apply(WriteLevels);
BENCHMARK(BM_ReadPayload)->Apply(FillLevels);

// Heap bytes taken by the used-pixel table of a 12-megapixel carrier (plus the object itself), and the
// time a Reset takes, which every StartPlacement pays.
void BM_UsedPixelTable12MP(benchmark::State& state) {
    constexpr int64_t kPixels = int64_t{kW} * kH;
    size_t heap = 0;
    for (auto _ : state) {
        UsedPixelTable table;
        const size_t before = bench::AllocatedBytes();
        table.Reset(kPixels);
        heap = bench::AllocatedBytes() - before;
        benchmark::DoNotOptimize(table.Taken(kPixels - 1));
    }
    const double total = static_cast<double>(heap + sizeof(UsedPixelTable));
    state.counters["table_bytes"] =
        benchmark::Counter(total, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["bits_per_pixel"] = total * 8 / static_cast<double>(kPixels);
    state.counters["canvas_bytes"] = benchmark::Counter(static_cast<double>(kPixels) * 3, benchmark::Counter::kDefaults,
                                                        benchmark::Counter::kIs1024);
}
BENCHMARK(BM_UsedPixelTable12MP)->MinTime(0.2);

} // namespace
