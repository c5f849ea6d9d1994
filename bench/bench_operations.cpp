// Hide and read through the real image codec and file system, and each stage of them alone, on the
// two carriers the peer comparison uses (bench/compare_peers.py): 100 KiB of text in 1920 x 1080, and
// 1 MiB of random bytes in 4000 x 3000. Decoding and saving are set beside reading and writing the same
// bytes in the same run, so that their cost shows as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_data.h"

#include "hiding/operations.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "pictures/bmp.h"
#include "pictures/png.h"
#include "plain/placement.h"
#include "platform/image_qt.h"
#include "posix/files.h"
#include "strong/strong_v2.h"
#include "support/jpeg_files.h"
#include "support/picture_files.h"
#include "support/quiet_host.h"
#include <QImage>
#include <QImageWriter>
#include <cstdlib>

using namespace quillmark;

namespace {

const char* const kPass = "Bench mark 2026!";

struct Case {
    int w, h;
    size_t payload;
    bool text; // English-like text, else random bytes
};
// range(0) indexes this table.
constexpr Case kCases[] = {{1920, 1080, 100 * 1024, true}, {4000, 3000, 1024 * 1024, false}};

void NameCases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::string AsString(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// A noisy carrier of the case's size on disk, the payload as the attached file (the text box holds at
// most 32,000 characters, so 100 KiB of text travels as a file), and the record a hide builds from it.
// A photograph for the PNG cases, whose size depends on what the picture holds: the picture named by
// QUILLMARK_BENCH_PHOTO scaled and cropped to w x h, else smooth gradients with a little noise.
CarrierCanvas PhotoCanvas(int w, int h) {
    CarrierCanvas canvas(w, h);
    const char* photo = std::getenv("QUILLMARK_BENCH_PHOTO");
    QImage img;
    if (photo && img.load(QString::fromLocal8Bit(photo))) {
        img = img.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                  .copy(0, 0, w, h)
                  .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x)
                canvas.SetPixel(x, y, static_cast<uint8_t>(qRed(line[x])), static_cast<uint8_t>(qGreen(line[x])),
                                static_cast<uint8_t>(qBlue(line[x])));
        }
        return canvas;
    }
    const std::vector<uint8_t> noise = bench::RandomBytes(canvas.Bgr.size(), 9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            canvas.SetPixel(x, y, static_cast<uint8_t>(x * 255 / w + (noise[i] & 7)),
                            static_cast<uint8_t>(y * 255 / h + (noise[i + 1] & 7)),
                            static_cast<uint8_t>((x + y) * 127 / (w + h) + (noise[i + 2] & 7)));
        }
    return canvas;
}

// A JPEG's file as a camera would save it (quality 90, chroma halved both ways).
std::string EncodeJpeg(const CarrierCanvas& canvas) {
    const std::vector<uint8_t> bytes = quillmark::EncodeJpeg(canvas, 2, 2, 90, false);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class Form { Bitmap, Png, Jpeg };

struct Fixture {
    std::filesystem::path dir;
    std::string carrier, attachment, record;
    CarrierCanvas canvas;
    // A PNG or JPEG carrier is PhotoCanvas saved in that form; a bitmap is noise.
    explicit Fixture(const Case& c, Form form = Form::Bitmap) {
        dir = std::filesystem::temp_directory_path() /
              ("quillmark-bench-" + std::to_string(c.w) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const char* const names[] = {"carrier.bmp", "carrier.png", "carrier.jpg"};
        carrier = (dir / names[static_cast<int>(form)]).string();
        if (form != Form::Bitmap) {
            canvas = PhotoCanvas(c.w, c.h);
        } else {
            canvas = CarrierCanvas(c.w, c.h);
            const std::vector<uint8_t> noise = bench::RandomBytes(canvas.Bgr.size(), 7);
            canvas.Bgr.assign(noise.begin(), noise.end());
        }
        WriteFile(carrier, form == Form::Png    ? EncodePng(canvas)
                           : form == Form::Jpeg ? EncodeJpeg(canvas)
                                                : EncodeBitmap(canvas));
        const char* name = c.text ? "message.txt" : "payload.bin";
        attachment = (dir / name).string();
        const std::string bytes = AsString(c.text ? bench::EnglishText(c.payload) : bench::RandomBytes(c.payload, 8));
        WriteFile(attachment, bytes);
        record = std::string("TEXT\0\0FILE\0", 11) + name + std::string(1, '\0') + bytes;
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Outcome Run(Outcome (*operation)(OperationContext&), const Fixture& f, QuietHost& host, bool strong = false,
            const std::string& passphrase = kPass) {
    Workspace ws;
    ws.StrongProtection = strong;
    ws.CarrierPath = f.carrier;
    ws.AttachedPath = operation == WriteDataToImage ? f.attachment : std::string();
    ws.Passphrase = passphrase;
    QtImageCodec codec;
    OperationContext ctx{ws, host, codec, Files()};
    return operation(ctx);
}

// Hides (or, after one hide, reads) the case's payload again and again; strong: in the strong form.
void HideRuns(benchmark::State& state, bool png, bool strong) {
    const Case& c = kCases[state.range(0)];
    Fixture f(c, png ? Form::Png : Form::Bitmap);
    QuietHost host;
    for (auto _ : state)
        if (Run(WriteDataToImage, f, host, strong) != Outcome::Done) state.SkipWithError("hide failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.payload));
}

void ReadRuns(benchmark::State& state, bool png, bool strong) {
    const Case& c = kCases[state.range(0)];
    Fixture f(c, png ? Form::Png : Form::Bitmap);
    QuietHost host;
    Run(WriteDataToImage, f, host, strong);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(f.attachment);
        host.text.clear();
        state.ResumeTiming();
        if (Run(ReadDataFromImage, f, host) != Outcome::Done) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.payload));
}

void BM_Hide(benchmark::State& state) {
    HideRuns(state, state.range(1) != 0, false);
}
void BM_Read(benchmark::State& state) {
    ReadRuns(state, state.range(1) != 0, false);
}

// The strong form at the product's derivation cost, derivation included: a hide writes version 2; a
// read fails the plain form first, then derives version 2's keys and finds it.
void BM_HideStrong(benchmark::State& state) {
    HideRuns(state, false, true);
}
// A camera's JPEG: the hide converts it to a bitmap beside it (keeping the JPEG, replacing the bitmap
// of the run before) and takes the direction of each change from the JPEG's unrounded values.
void BM_HideStrongJpeg(benchmark::State& state) {
    class KeepingHost : public QuietHost {
    public:
        int Ask(Question q, const std::string& text, MsgButtons b, MsgIcon icon) override {
            return q == Question::DeleteOriginal ? kAnswerNo : QuietHost::Ask(q, text, b, icon);
        }
    };
    const Case& c = kCases[state.range(0)];
    Fixture f(c, Form::Jpeg);
    KeepingHost host;
    for (auto _ : state)
        if (Run(WriteDataToImage, f, host, true) != Outcome::Done) state.SkipWithError("hide failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.payload));
}

// range(1) 1: hide and read at the tests' cheap derivation cost, so that the time is all the read's
// besides the derivations (whose threads, memory aside, are as at the product's cost).
class DerivationCost {
public:
    explicit DerivationCost(bool cheap) : cheap_(cheap) {
        if (cheap_) SetStrongCostForTesting(1, 8192);
    }
    ~DerivationCost() {
        if (cheap_) SetStrongCostForTesting(0, 0);
    }

private:
    bool cheap_;
};

void BM_ReadStrong(benchmark::State& state) {
    const DerivationCost cost(state.range(1) != 0);
    ReadRuns(state, false, true);
}

// The same with a passphrase whose plain header on the clean picture announces a payload of at least half
// the capacity, which a read's plain attempt would walk first: a strong hide silences that header, so
// the read should cost what BM_ReadStrong's does. walk_MB is the length the header announced.
void BM_ReadStrongPlausibleHeader(benchmark::State& state) {
    const DerivationCost cost(state.range(1) != 0);
    const Case& c = kCases[state.range(0)];
    Fixture f(c);
    int64_t announced = 0;
    std::string passphrase;
    for (int i = 0; announced == 0; ++i) {
        passphrase = "header " + std::to_string(i);
        const int64_t l = PlainHeaderLength(f.canvas, passphrase);
        if (PayloadFits(l, c.w, c.h) && 2 * l >= PayloadCapacity(c.w, c.h)) announced = l;
    }
    QuietHost host;
    if (Run(WriteDataToImage, f, host, true, passphrase) != Outcome::Done) state.SkipWithError("hide failed");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(f.attachment);
        host.text.clear();
        state.ResumeTiming();
        if (Run(ReadDataFromImage, f, host, false, passphrase) != Outcome::Done) state.SkipWithError("read failed");
    }
    state.counters["walk_MB"] = static_cast<double>(announced) / 1e6;
}

// A JPEG carrier holds nothing (a hide saves a bitmap or PNG beside it), so its read pays the plain
// attempt, both derivations and both strong attempts, and fails.
void BM_ReadStrongJpeg(benchmark::State& state) {
    const DerivationCost cost(state.range(1) != 0);
    Fixture f(kCases[state.range(0)], Form::Jpeg);
    QuietHost host;
    for (auto _ : state)
        if (Run(ReadDataFromImage, f, host) != Outcome::Failed) state.SkipWithError("the read did not fail");
}

void NameDerivationCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"case", "cheap_derivation"})
        ->ArgsProduct({{0, 1}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The strong read's steps beyond the derivations, each timed alone in every iteration (ms counters):
// the decode of the whole picture, the first version's salt over it, the low-bit plane, the second
// version's salt and its frame (found, on a bitmap after a strong hide; refused at the length on a
// JPEG). range(1): 0 a bitmap, 1 a JPEG.
void BM_StrongReadSteps(benchmark::State& state) {
    const bool jpeg = state.range(1) != 0;
    Fixture f(kCases[state.range(0)], jpeg ? Form::Jpeg : Form::Bitmap);
    QtImageCodec codec;
    StrongKeys keys2;
    std::string expected;
    {
        QuietHost host;
        if (!jpeg && Run(WriteDataToImage, f, host, true) != Outcome::Done) state.SkipWithError("hide failed");
        CarrierCanvas canvas;
        CarrierBits bits;
        std::string error;
        codec.DecodeImage(f.carrier, canvas, error);
        PullLowBits(canvas, bits);
        DeriveStrongKeys(kPass, ReadV2Salt(bits), keys2);
        expected = ReadV2Frame(bits, keys2);
        if (!jpeg && expected.empty()) state.SkipWithError("no frame found");
    }
    using Clock = std::chrono::steady_clock;
    double decode = 0, salt1 = 0, lowBits = 0, salt2 = 0, frame2 = 0;
    auto since = [](Clock::time_point& t) {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - t).count();
        t = now;
        return ms;
    };
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        CarrierCanvas canvas;
        std::string error;
        if (!codec.DecodeImage(f.carrier, canvas, error)) state.SkipWithError(error.c_str());
        decode += since(t);
        benchmark::DoNotOptimize(StrongCarrierSalt(canvas.W, canvas.H, canvas.Bgr));
        salt1 += since(t);
        CarrierBits bits;
        PullLowBits(canvas, bits);
        lowBits += since(t);
        benchmark::DoNotOptimize(ReadV2Salt(bits));
        salt2 += since(t);
        if (ReadV2Frame(bits, keys2) != expected) state.SkipWithError("another frame");
        frame2 += since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = decode / n;
    state.counters["salt1_ms"] = salt1 / n;
    state.counters["lowbits_ms"] = lowBits / n;
    state.counters["salt2_ms"] = salt2 / n;
    state.counters["frame2_ms"] = frame2 / n;
}

// glibc hands out a large block either newly mapped, its pages faulted in as they are first touched
// (what a command-line run gets: one carrier, one canvas), or, once such a block has been freed, from
// its heap with the pages already in place (what a window that decodes carrier after carrier may get).
// Left to itself it moves from the first to the second after the first free of a large block, so a
// figure would depend on which benchmarks ran before; the decode and its yardstick say which they
// measure (range(1): 0 fresh, 1 reused), and every other benchmark here runs with fresh blocks.
class LargeBlocks {
public:
    explicit LargeBlocks(bool reused) { Set(reused); }
    ~LargeBlocks() { Set(false); }
    static void Set(bool reused) {
        ::mallopt(M_MMAP_MAX, reused ? 0 : 65536);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, reused ? 1 << 30 : 128 * 1024);
        ::malloc_trim(0);
    }
};
[[maybe_unused]] const bool kFreshFromTheStart = (LargeBlocks::Set(false), true);

void NameMemoryCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"case", "reused_memory"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// What decoding is measured against: the carrier's bytes read with plain read calls into memory from
// the canvas's allocator.
void BM_ReadFileBytes(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const LargeBlocks memory(state.range(1) != 0);
    const auto size = static_cast<size_t>(std::filesystem::file_size(f.carrier));
    for (auto _ : state) {
        PixelBytes bytes(size);
        const int fd = ::open(f.carrier.c_str(), O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        for (ssize_t r; got < size && (r = ::read(fd, bytes.data() + got, size - got)) > 0;)
            got += static_cast<size_t>(r);
        ::close(fd);
        if (got != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_StageDecode(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const LargeBlocks memory(state.range(1) != 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(f.carrier));
    QtImageCodec codec;
    for (auto _ : state) {
        CarrierCanvas c;
        std::string error;
        if (!codec.DecodeImage(f.carrier, c, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(c.Bgr.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// What a read decodes: the low bits alone.
void BM_StageDecodeBits(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const LargeBlocks memory(state.range(1) != 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(f.carrier));
    QtImageCodec codec;
    for (auto _ : state) {
        CarrierBits bits;
        std::string error;
        if (!codec.DecodeImageBits(f.carrier, bits, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(bits.LowBits.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The seal and the unseal take blocks as large as the payload: fresh, as in a command-line run, or
// reused, as in a window that hides one payload after another.
void BM_StageSeal(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const LargeBlocks memory(state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(SealPayload(f.record));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.record.size()));
}

void BM_StageUnseal(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const std::string sealed = SealPayload(f.record);
    const LargeBlocks memory(state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(UnsealPayload(sealed));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.record.size()));
}

void PlaceWrite(benchmark::State& state, const Fixture& f, const std::shared_ptr<SecondCore>& helper) {
    const std::string sealed = SealPayload(f.record);
    CarrierCanvas c = f.canvas;
    for (auto _ : state) {
        PositionGenerator g;
        StartPlacement(g, c, kPass);
        g.Helper = helper;
        const size_t l = sealed.size();
        for (int k = 0; k < 3; ++k)
            WriteDataByte(g, c, static_cast<uint8_t>(l >> (8 * k)));
        WriteDataBytes(g, c, std::span(reinterpret_cast<const uint8_t*>(sealed.data()), l));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sealed.size()));
}

// The header and the sealed payload into the pixels, as the hide places them.
void BM_StagePlaceWrite(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    // Started ahead on a large carrier, as the hide starts it.
    PlaceWrite(state, f, f.canvas.PixelCount() >= kSecondCoreFromPixels ? std::make_shared<SecondCore>() : nullptr);
}

void BM_StagePlaceRead(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const std::string sealed = SealPayload(f.record);
    CarrierCanvas c = f.canvas;
    PositionGenerator g;
    StartPlacement(g, c, kPass);
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, c, static_cast<uint8_t>(sealed.size() >> (8 * k)));
    WriteDataBytes(g, c, std::span(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()));
    std::string back(sealed.size(), '\0');
    CarrierBits bits;
    PullLowBits(c, bits); // as the read decodes it
    for (auto _ : state) {
        PositionGenerator r;
        StartPlacement(r, bits, kPass);
        uint8_t header[3];
        ReadDataBytes(r, bits, header);
        ReadDataBytes(r, bits, std::span(reinterpret_cast<uint8_t*>(back.data()), back.size()));
    }
    if (back != sealed) state.SkipWithError("read back differs");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sealed.size()));
}

// As the operations save: streamed through the file layer, never the whole file in memory.
void BM_StageSave(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const std::string out = (f.dir / "saved.bmp").string();
    for (auto _ : state) {
        std::string error;
        if (!Files().ReplaceFile(
                out, [&](const FileSystem::ChunkWriter& write) { EncodeBitmapInPieces(f.canvas, write); }, error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(out)));
}

// A PNG carrier's save and load alone (range(0) the case), on a photograph: the file's size against the
// bitmap's is reported as a counter.
void BM_PngSave(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const CarrierCanvas canvas = PhotoCanvas(c.w, c.h);
    size_t size = 0;
    for (auto _ : state)
        size = EncodePng(canvas).size();
    state.counters["png_bytes"] = static_cast<double>(size);
    state.counters["of_bmp"] = static_cast<double>(size) / static_cast<double>(EncodeBitmap(canvas).size());
}

void BM_PngLoad(benchmark::State& state) {
    Fixture f(kCases[state.range(0)], Form::Png);
    QtImageCodec codec;
    for (auto _ : state) {
        CarrierCanvas canvas;
        std::string error;
        if (!codec.DecodeImage(f.carrier, canvas, error)) state.SkipWithError(error.c_str());
    }
}

// What the second core gains on the large case, both ways in the same run: range(0) 0 for the whole
// hide, 1 for its placement, 2 for its save; range(1) 1 with the thread, 0 without. The placement and
// the save without it take the path of a carrier below kSecondCoreFromPixels; the hide, which makes its
// own core, gets one without a thread, so that the owner does every task.
void BM_SecondCore(benchmark::State& state) {
    Fixture f(kCases[1]);
    const bool threaded = state.range(1) != 0;
    switch (state.range(0)) {
    case 0: {
        QuietHost host;
        second_core_testing::SetNoThread(!threaded);
        for (auto _ : state)
            if (Run(WriteDataToImage, f, host) != Outcome::Done) state.SkipWithError("hide failed");
        second_core_testing::SetNoThread(false);
        break;
    }
    case 1:
        PlaceWrite(state, f, threaded ? std::make_shared<SecondCore>() : nullptr);
        break;
    default: {
        const std::string out = (f.dir / "saved.bmp").string();
        const auto core = threaded ? std::make_shared<SecondCore>() : nullptr;
        for (auto _ : state) {
            std::string error;
            if (!Files().ReplaceFile(
                    out,
                    [&](const FileSystem::ChunkWriter& write) { EncodeBitmapInPieces(f.canvas, write, core.get()); },
                    error))
                state.SkipWithError(error.c_str());
        }
    }
    }
}

// Bytes ready in memory, handed to the file layer in pieces of a megabyte: what the saves are measured
// against.
FileSystem::Producer InMegabytes(const std::string& bytes) {
    return [&bytes](const FileSystem::ChunkWriter& write) {
        for (size_t at = 0; at < bytes.size(); at += size_t{1} << 20)
            if (!write(std::string_view(bytes).substr(at, size_t{1} << 20))) return;
    };
}

// What saving is measured against: the same number of bytes, ready in memory, through the same file
// layer in pieces of a megabyte.
void BM_WriteFileBytes(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const std::string bytes = EncodeBitmap(f.canvas);
    const std::string out = (f.dir / "saved.bmp").string();
    for (auto _ : state) {
        std::string error;
        if (!Files().ReplaceFile(out, InMegabytes(bytes), error)) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// As the erase saves: over the carrier's own bytes, where they lie.
void BM_StageEraseSave(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    for (auto _ : state) {
        std::string error;
        if (!Files().OverwriteInPlace(
                f.carrier, [&](const FileSystem::ChunkWriter& write) { EncodeBitmapInPieces(f.canvas, write); }, error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(f.carrier)));
}

// What the erase's save is measured against: the same bytes, ready in memory, written in place in
// pieces of a megabyte.
void BM_WriteInPlaceBytes(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    const std::string bytes = EncodeBitmap(f.canvas);
    for (auto _ : state) {
        std::string error;
        if (!Files().OverwriteInPlace(f.carrier, InMegabytes(bytes), error)) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// A whole erase: decode, a random low bit for every channel byte, the save in place.
void BM_Erase(benchmark::State& state) {
    Fixture f(kCases[state.range(0)]);
    QuietHost host;
    for (auto _ : state)
        if (Run(EraseDataFromImage, f, host) != Outcome::Done) state.SkipWithError("erase failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.canvas.Bgr.size()));
}

// Times the refusal of the picture at path, and counts as peak_rss_MB a child process's whole peak
// memory while it does one decode.
void TimeRefusal(benchmark::State& state, const std::string& path) {
    QtImageCodec codec;
    auto refused = [&] {
        CarrierCanvas canvas;
        std::string error;
        return !codec.DecodeImage(path, canvas, error) && !error.empty();
    };
    for (auto _ : state)
        if (!refused()) state.SkipWithError("the picture was not refused");
    const pid_t child = ::fork();
    if (child == 0) ::_exit(refused() ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// Pictures that declare more pixels than any camera takes, in files of a few bytes: they must be
// refused in microseconds and without memory the size of the picture. range(0): 0 a sparse plain
// bitmap of 15000 x 15000, 1 the same size in a bitmap with run-length data. peak_rss_MB is a child
// process's whole peak while it does one decode.
void BM_DeclaredSizeRefused(benchmark::State& state) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("quillmark-bench-declared-" + std::to_string(::getpid()) + ".bmp");
    const int32_t w = 15000, h = 15000;
    const bool rle = state.range(0) == 1;
    const int64_t row = (int64_t{w} * 3 + 3) / 4 * 4;
    std::string header(54, '\0');
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = static_cast<char>(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put(10, 54 + (rle ? 1024 : 0), 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, rle ? 8 : 24, 2);
    put(30, rle ? 1 : 0, 4);
    std::string file = header;
    if (rle) file += std::string(1024, '\0') + std::string("\0\1", 2); // a palette, then end of bitmap
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
            (!rle && ::ftruncate(fd, 54 + row * h) != 0)) {
            state.SkipWithError("cannot write the picture");
            return;
        }
        ::close(fd);
    }
    TimeRefusal(state, path);
    std::filesystem::remove(path);
}

// Flat pictures of 6000 x 6000 as their usual writers make them, a few kilobytes each: refused from
// their header since they claim more pixels than a file of their size plausibly holds. range(0): 0 grey
// PNG, 1 lossless WebP, 2 LZW TIFF, 3 progressive JPEG. peak_rss_MB as above.
void BM_FlatPictureRefused(benchmark::State& state) {
    static constexpr const char* kForms[][2] = {{"png", "PNG"}, {"webp", "WEBP"}, {"tiff", "TIFF"}, {"jpg", "JPEG"}};
    const auto& form = kForms[state.range(0)];
    const std::string path =
        std::filesystem::temp_directory_path() / ("quillmark-bench-flat-" + std::to_string(::getpid()) + "." + form[0]);
    QImage flat(6000, 6000, state.range(0) == 0 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    flat.fill(QColor(20, 40, 60));
    QImageWriter writer(QString::fromStdString(path), form[1]);
    writer.setQuality(state.range(0) == 1 ? 100 : 5);
    if (state.range(0) == 2) writer.setCompression(1); // LZW
    writer.setProgressiveScanWrite(true);
    if (!writer.write(flat)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    flat = QImage();
    TimeRefusal(state, path);
    state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
    std::filesystem::remove(path);
}

} // namespace

// First: a block that an earlier benchmark left free in the heap would serve their "fresh" runs warm.
BENCHMARK(BM_StageSeal)->Apply(NameMemoryCases);
BENCHMARK(BM_StageUnseal)->Apply(NameMemoryCases);
BENCHMARK(BM_ReadFileBytes)->Apply(NameMemoryCases);
BENCHMARK(BM_StageDecode)->Apply(NameMemoryCases);
BENCHMARK(BM_StageDecodeBits)->Apply(NameMemoryCases);
BENCHMARK(BM_WriteFileBytes)->Apply(NameCases);
BENCHMARK(BM_StageSave)->Apply(NameCases);
BENCHMARK(BM_StagePlaceWrite)->Apply(NameCases);
BENCHMARK(BM_StagePlaceRead)->Apply(NameCases);
// range(1): 0 a bitmap carrier, 1 a PNG carrier.
void NameFormCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"case", "png"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Hide)->Apply(NameFormCases);
BENCHMARK(BM_Read)->Apply(NameFormCases);
BENCHMARK(BM_PngSave)->Apply(NameCases);
BENCHMARK(BM_PngLoad)->Apply(NameCases);
BENCHMARK(BM_HideStrong)->Apply(NameCases);
BENCHMARK(BM_HideStrongJpeg)->Apply(NameCases);
BENCHMARK(BM_ReadStrong)->Apply(NameDerivationCases);
BENCHMARK(BM_ReadStrongPlausibleHeader)->Apply(NameDerivationCases);
BENCHMARK(BM_ReadStrongJpeg)->Apply(NameDerivationCases);
BENCHMARK(BM_StrongReadSteps)
    ->ArgNames({"case", "jpeg"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StageEraseSave)->Apply(NameCases);
BENCHMARK(BM_WriteInPlaceBytes)->Apply(NameCases);
BENCHMARK(BM_Erase)->Apply(NameCases);
BENCHMARK(BM_SecondCore)
    ->ArgNames({"part", "second_core"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DeclaredSizeRefused)->ArgName("rle")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatPictureRefused)->ArgName("form")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
