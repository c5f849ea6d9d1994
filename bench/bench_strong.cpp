// What one passphrase guess costs a guesser in each form: keying the pixel order and reading the
// 3-byte length header, which rejects nearly every wrong passphrase. The strong form first pays for
// its Argon2id derivation (the carrier's salt is computed once per carrier, so it is left out).
// BM_GuessStrong reports the ratio of the two in processor time (steady under a shared machine's load)
// as x_plain.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "morva/strong_seal.h"
#include "pictures/jpeg_lattice.h"
#include "pictures/low_bits.h"
#include "plain/placement.h"
#include "strong/jpeg_side_info.h"
#include "strong/strong_v2.h"
#include "support/jpeg_files.h"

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
    return AnnouncesPayload(PlainHeaderLength(canvas, key), canvas.W, canvas.H);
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

// One derivation, and two at once on two threads, as a failed read could run version 1's and version 2's
// (it runs them one after the other, to hold one derivation's memory at a time): x_one is the pair's wall
// time over the single one's, measured in the same run.
void BM_DeriveOneThenTwoAtOnce(benchmark::State& state) {
    const StrongSalt a{1}, b{2};
    double one = 0, two = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        StrongKeys k1, k2;
        DeriveStrongKeys("guess", a, k1);
        const auto t1 = std::chrono::steady_clock::now();
        std::thread other([&] { DeriveStrongKeys("guess", a, k1); });
        DeriveStrongKeys("guess", b, k2);
        other.join();
        const auto t2 = std::chrono::steady_clock::now();
        one += std::chrono::duration<double>(t1 - t0).count();
        two += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["one_s"] = one / static_cast<double>(state.iterations());
    state.counters["two_s"] = two / static_cast<double>(state.iterations());
    state.counters["x_one"] = two / one;
}
BENCHMARK(BM_DeriveOneThenTwoAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Version 2's stages on a noisy carrier, without derivation or files: the costs, the coding of the
// frame (salt, length and frame regions), and the reader's walk and extraction. range(0): 0 is 100 KiB
// in 1920 x 1080, 1 is 1 MiB in 4000 x 3000.
struct V2Case {
    CarrierCanvas canvas;
    std::string frame;
    StrongKeys keys;
};
const V2Case& V2Fixture(int64_t which) {
    static V2Case cases[2];
    V2Case& c = cases[which];
    if (c.canvas.W == 0) {
        c.canvas = which ? CarrierCanvas(4000, 3000) : CarrierCanvas(1920, 1080);
        const std::vector<uint8_t> noise = bench::RandomBytes(c.canvas.Bgr.size(), 9);
        c.canvas.Bgr.assign(noise.begin(), noise.end());
        const std::vector<uint8_t> frame = bench::RandomBytes(which ? 1024 * 1024 : 100 * 1024, 10);
        c.frame.assign(frame.begin(), frame.end());
        for (size_t i = 0; i < c.keys.Bytes.size(); ++i)
            c.keys.Bytes[i] = static_cast<uint8_t>(i);
    }
    return c;
}

void BM_V2Costs(benchmark::State& state) {
    const V2Case& c = V2Fixture(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(V2Costs(c.canvas));
}
BENCHMARK(BM_V2Costs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JPEG lattice check that `info`, the write dialog and a hide make beside the costs: one table lookup
// a pixel, on noise (every colour new, the worst case for the colour sets); the table is built before.
void BM_JpegLatticeCheck(benchmark::State& state) {
    const V2Case& c = V2Fixture(state.range(0));
    benchmark::DoNotOptimize(OnJpegLattice(1, 2, 3));
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckJpegLattice(c.canvas));
}
BENCHMARK(BM_JpegLatticeCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_V2Embed(benchmark::State& state) {
    const V2Case& c = V2Fixture(state.range(0));
    const SampleCosts costs = V2Costs(c.canvas);
    for (auto _ : state) {
        state.PauseTiming();
        CarrierCanvas stego = c.canvas;
        state.ResumeTiming();
        if (EmbedV2(stego, costs, StrongSalt{}, c.keys, c.frame) != V2Embed::Done) state.SkipWithError("failed");
    }
}
BENCHMARK(BM_V2Embed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A JPEG of the case's size (quality 90, chroma halved both ways, as cameras write), of a textured
// picture rather than noise, which no camera gives.
std::vector<uint8_t> CameraJpeg(int32_t w, int32_t h, CarrierCanvas& decoded) {
    const std::vector<uint8_t> noise = bench::RandomBytes(3 * static_cast<size_t>(w), 11);
    const size_t rowBytes = noise.size();
    CarrierCanvas picture(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < rowBytes; ++i) // R G B along the row, as the file holds them
            picture.At(static_cast<int32_t>(i / 3), y)[2 - i % 3] =
                static_cast<uint8_t>(128 + 60 * std::sin(0.01 * static_cast<double>(i) + 0.02 * y) +
                                     (noise[(i + 7 * static_cast<size_t>(y)) % rowBytes] & 15));
    const std::vector<uint8_t> bytes = EncodeJpeg(picture, 2, 2, 90, false);
    decoded = DecodeJpeg(bytes);
    return bytes;
}

// What a hide into a JPEG adds to the costs: its coefficients read and transformed back, and every
// sample's cost and direction set from its rounding error.
void BM_V2JpegSideInformation(benchmark::State& state) {
    const V2Case& c = V2Fixture(state.range(0));
    CarrierCanvas decoded;
    const std::vector<uint8_t> jpeg = CameraJpeg(c.canvas.W, c.canvas.H, decoded);
    const SampleCosts plain = V2Costs(decoded);
    for (auto _ : state) {
        state.PauseTiming();
        SampleCosts costs = plain;
        state.ResumeTiming();
        if (!ApplyJpegSideInformation(jpeg, decoded, costs)) state.SkipWithError("side information refused");
    }
}
BENCHMARK(BM_V2JpegSideInformation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(1): 1 with the second thread gathering ahead, 0 the reader alone.
void BM_V2ReadFrame(benchmark::State& state) {
    const V2Case& c = V2Fixture(state.range(0));
    CarrierCanvas stego = c.canvas;
    EmbedV2(stego, V2Costs(c.canvas), StrongSalt{}, c.keys, c.frame);
    CarrierBits bits;
    PullLowBits(stego, bits);
    V2Gathering how;
    how.Threaded = state.range(1) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadV2Salt(bits));
        if (ReadV2Frame(bits, c.keys, how) != c.frame) state.SkipWithError("wrong frame");
    }
}
BENCHMARK(BM_V2ReadFrame)
    ->ArgNames({"case", "threaded"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
