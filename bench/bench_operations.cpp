// Hide and read through the real image codec and file system on a 4000 x 3000 carrier, with the
// stages also timed alone, so that the cost around the engine shows as the difference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "hiding/operations.h"
#include "hiding/placement.h"
#include "morva/sealing.h"
#include "platform/bmp.h"
#include "platform/files.h"
#include "platform/image_qt.h"

using namespace quillmark;

namespace {

constexpr int kW = 4000, kH = 3000;
const char* const kPass = "Bench mark 2026!";

// Answers every question with the first choice and does nothing else.
class QuietHost : public OperationHost {
public:
    std::string text;
    int MessageBox(const std::string&, MsgButtons b, MsgIcon) override {
        return b == MsgButtons::YesNoCancel || b == MsgButtons::YesNo ? kAnswerYes : kAnswerOK;
    }
    std::string BrowseForFolder(const std::string&) override { return {}; }
    void DrawProgressBar(float) override {}
    void DoEvents() override {}
    void SetHourglass(bool) override {}
    std::string MainText() override { return text; }
    void SetMainText(const std::string& t) override { text = t; }
    void LoadCarrierImage() override {}
    void ShowAttachedFile() override {}
};

struct Fixture {
    std::filesystem::path dir;
    std::string carrier, attachment;
    Fixture(size_t payload) {
        dir = std::filesystem::temp_directory_path() / ("quillmark-bench-" + std::to_string(payload));
        std::filesystem::create_directories(dir);
        carrier = (dir / "carrier.bmp").string();
        attachment = (dir / "payload.bin").string();
        std::mt19937 rng(7);
        CarrierCanvas c(kW, kH);
        for (auto& v : c.Rgb)
            v = static_cast<uint8_t>(rng());
        std::string error;
        Files().WriteWholeFile(carrier, EncodeBitmap(c), error);
        std::string bytes(payload, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        Files().WriteWholeFile(attachment, bytes, error);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

const int64_t kSizes[] = {10 * 1024, 1024 * 1024, 4 * 1024 * 1024};

// One operation on the carrier, as the window would run it after the passphrase dialog.
Outcome Run(Outcome (*operation)(OperationContext&), ImageCodec& codec, const std::string& carrier,
            const std::string& attachment = {}) {
    Workspace ws;
    ws.CarrierPath = carrier;
    ws.AttachedPath = attachment;
    ws.Passphrase = kPass;
    QuietHost host;
    OperationContext ctx{ws, host, codec, Files()};
    return operation(ctx);
}

void BM_HideWhole(benchmark::State& state) {
    Fixture f(static_cast<size_t>(state.range(0)));
    QtImageCodec codec;
    for (auto _ : state)
        if (Run(WriteDataToImage, codec, f.carrier, f.attachment) != Outcome::Done) state.SkipWithError("hide failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReadWhole(benchmark::State& state) {
    Fixture f(static_cast<size_t>(state.range(0)));
    QtImageCodec codec;
    Run(WriteDataToImage, codec, f.carrier, f.attachment);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(f.dir / "payload.bin");
        state.ResumeTiming();
        if (Run(ReadDataFromImage, codec, f.carrier) != Outcome::Done) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StageDecode(benchmark::State& state) {
    Fixture f(16);
    QtImageCodec codec;
    for (auto _ : state) {
        CarrierCanvas c;
        std::string error;
        if (!codec.DecodeImage(f.carrier, c, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(c.Rgb.data());
    }
}

void BM_StageSeal(benchmark::State& state) {
    std::mt19937 rng(3);
    std::string record(static_cast<size_t>(state.range(0)) + 20, '\0');
    for (auto& b : record)
        b = static_cast<char>(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(SealPayload(record));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StagePlacement(benchmark::State& state) {
    std::mt19937 rng(5);
    std::string sealed(static_cast<size_t>(state.range(0)) + 300, '\0');
    for (auto& b : sealed)
        b = static_cast<char>(rng());
    CarrierCanvas c(kW, kH);
    for (auto _ : state) {
        PositionGenerator g;
        StartPlacement(g, c, kPass);
        const size_t l = sealed.size();
        for (int k = 0; k < 3; ++k)
            WriteDataByte(g, c, static_cast<uint8_t>(l >> (8 * k)));
        for (char b : sealed)
            WriteDataByte(g, c, static_cast<uint8_t>(b));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StageSave(benchmark::State& state) {
    Fixture f(16);
    CarrierCanvas c(kW, kH);
    const std::string out = (f.dir / "saved.bmp").string();
    for (auto _ : state) {
        std::string error;
        // As the operations save: streamed, never the whole file in memory.
        if (!Files().WriteFileInPieces(
                out, [&](const FileSystem::ChunkWriter& write) { EncodeBitmapInPieces(c, write); }, error))
            state.SkipWithError(error.c_str());
    }
}

} // namespace

BENCHMARK(BM_StageDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StageSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StageSeal)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StagePlacement)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HideWhole)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ReadWhole)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
