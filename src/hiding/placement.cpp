#include "hiding/placement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quillmark {

namespace {

__extension__ using Uint128 = unsigned __int128;

// The multiplier for FastMod with divisor d (d >= 1): exact for every 32-bit dividend.
uint64_t FastModMultiplier(uint32_t d) {
    return ~uint64_t{0} / d + 1;
}

uint32_t FastMod(uint32_t a, uint64_t multiplier, uint32_t d) {
    const uint64_t low = multiplier * a;
    return static_cast<uint32_t>((static_cast<Uint128>(low) * d) >> 64);
}

// The pixel index four MORVA bytes name before any probing, x from the first two.
int64_t IndexOf(const PositionGenerator& g, const uint8_t* d) {
    const uint32_t x = FastMod(256 * uint32_t{d[0]} + d[1] + 1, g.ModW, static_cast<uint32_t>(g.W));
    const uint32_t y = FastMod(256 * uint32_t{d[2]} + d[3] + 1, g.ModH, static_cast<uint32_t>(g.H));
    return x + static_cast<int64_t>(g.W) * y;
}

int64_t DrawIndex(PositionGenerator& g) {
    uint8_t d[4];
    MorvaDraws(*g.Stream, d, 4);
    return IndexOf(g, d);
}

// Takes the drawn index i, or the next free one after probing; -1 when no pixel is free.
int64_t TakeFree(PositionGenerator& g, int64_t i) {
    if (g.UsedPixels.Taken(i)) {
        i = g.UsedPixels.FindFreeFrom(i);
        if (i < 0) i = g.UsedPixels.FindFreeFrom(0); // nothing from i up, so this finds one below i or none
        if (i < 0) return -1;
    }
    g.UsedPixels.Take(i);
    return i;
}

// Makes the draws the coming byte needs: one after every third bit, (channel + 8) / 3 of them.
// Each drawn pixel's table word and, when given, the byte at base + index * scale / 8 are prefetched.
void DrawAhead(PositionGenerator& g, int channel, const uint8_t* base, int scale) {
    g.DrawnCount = (channel + 8) / 3;
    g.DrawnUsed = 0;
    uint8_t d[12];
    MorvaDraws(*g.Stream, d, static_cast<size_t>(4 * g.DrawnCount));
    for (int k = 0; k < g.DrawnCount; ++k) {
        const int64_t i = IndexOf(g, d + 4 * k);
        g.Drawn[k] = i;
        if (base) __builtin_prefetch(base + ((i * scale) >> 3));
        g.UsedPixels.Prefetch(i);
    }
}

int64_t NextDrawn(PositionGenerator& g) {
    return g.DrawnUsed < g.DrawnCount ? g.Drawn[g.DrawnUsed++] : DrawIndex(g);
}

void SetCurrent(PositionGenerator& g, int64_t j) {
    g.CurrentY = static_cast<int32_t>(j / g.W);
    g.CurrentX = static_cast<int32_t>(j - static_cast<int64_t>(g.W) * g.CurrentY);
}

void Start(PositionGenerator& g, int32_t w, int32_t h, std::string_view passphrase) {
    g.ChannelIndex = 0;
    MorvaKeyPositions(*g.Stream, passphrase);
    g.W = w;
    g.H = h;
    g.ModW = FastModMultiplier(static_cast<uint32_t>(g.W));
    g.ModH = FastModMultiplier(static_cast<uint32_t>(g.H));
    const int64_t pixels = static_cast<int64_t>(w) * h;
    g.LastPixelIndex = pixels - 1;
    g.UsedPixels.Reset(pixels);
    g.PulledBits = CarrierBits();
    g.CurrentX = g.CurrentY = 0;
    g.PositionOverflow = 0;
    g.DrawnCount = g.DrawnUsed = 0;
    NextPixelPosition(g);
}

// The bits of out's bytes in turn, from a plane of the low bits.
size_t ReadFromPlane(PositionGenerator& g, const uint8_t* bits, std::span<uint8_t> out) {
    int64_t current = g.CurrentX + static_cast<int64_t>(g.W) * g.CurrentY;
    int channel = g.ChannelIndex;
    // The current pixel's three bits in its bytes' order, B G R, so channel c is bit 2 - c.
    auto pixelBits = [bits](int64_t i) {
        const uint64_t at = static_cast<uint64_t>(i) * 3;
        const unsigned pair = bits[at >> 3] | static_cast<unsigned>(bits[(at >> 3) + 1]) << 8;
        return (pair >> (at & 7)) & 7;
    };
    unsigned pixel = pixelBits(current);
    size_t done = 0;
    for (uint8_t& result : out) {
        DrawAhead(g, channel, bits, 3);
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) {
            byte |= ((pixel >> (2 - channel)) & 1) << k;
            if (++channel > 2) {
                channel = 0;
                const int64_t j = TakeFree(g, NextDrawn(g));
                if (j < 0)
                    g.PositionOverflow = -1;
                else
                    current = j;
                pixel = pixelBits(current);
            }
        }
        result = static_cast<uint8_t>(byte);
        g.DrawnCount = 0;
        MorvaSetPositionFeedback(*g.Stream, result);
        ++done;
        if (g.PositionOverflow == -1) break;
    }
    g.ChannelIndex = static_cast<int16_t>(channel);
    SetCurrent(g, current);
    return done;
}

} // namespace

void StartPlacement(PositionGenerator& g, const CarrierCanvas& canvas, std::string_view passphrase) {
    Start(g, canvas.W, canvas.H, passphrase);
}

void StartPlacement(PositionGenerator& g, const CarrierBits& bits, std::string_view passphrase) {
    Start(g, bits.W, bits.H, passphrase);
}

void NextPixelPosition(PositionGenerator& g) {
    const int64_t j = TakeFree(g, NextDrawn(g));
    if (j < 0) {
        g.PositionOverflow = -1;
        return;
    }
    SetCurrent(g, j);
}

void WriteDataByte(PositionGenerator& g, CarrierCanvas& canvas, uint8_t b) {
    DrawAhead(g, g.ChannelIndex, canvas.Bgr.data(), 24);
    for (int k = 0; k < 8; ++k) {
        const uint8_t bit = (b >> k) & 1;
        uint8_t* px = canvas.At(g.CurrentX, g.CurrentY);
        switch (g.ChannelIndex) {
        case 0:
            g.PixelR = static_cast<uint8_t>((px[2] & 0xFE) | bit);
            g.PixelG = px[1];
            g.PixelB = px[0];
            break;
        case 1:
            g.PixelG = static_cast<uint8_t>((g.PixelG & 0xFE) | bit);
            break;
        default:
            g.PixelB = static_cast<uint8_t>((g.PixelB & 0xFE) | bit);
            break;
        }
        // Written back after every bit, so the canvas is always current.
        px[0] = g.PixelB;
        px[1] = g.PixelG;
        px[2] = g.PixelR;
        if (++g.ChannelIndex > 2) {
            g.ChannelIndex = 0;
            NextPixelPosition(g);
        }
    }
    g.DrawnCount = 0;
    MorvaSetPositionFeedback(*g.Stream, b);
}

uint8_t ReadDataByte(PositionGenerator& g, const CarrierCanvas& canvas) {
    DrawAhead(g, g.ChannelIndex, canvas.Bgr.data(), 24);
    uint8_t result = 0;
    for (int k = 0; k < 8; ++k) {
        const uint8_t* px = canvas.At(g.CurrentX, g.CurrentY);
        result |= static_cast<uint8_t>((px[CarrierCanvas::ByteOf(g.ChannelIndex)] & 1) << k);
        if (++g.ChannelIndex > 2) {
            g.ChannelIndex = 0;
            NextPixelPosition(g);
        }
    }
    g.DrawnCount = 0;
    MorvaSetPositionFeedback(*g.Stream, result);
    return result;
}

namespace {

// A writer knows every byte ahead, so the MORVA steps of the runs that cannot overflow depend on
// nothing the placement does: they are posted as tasks, in order, and the helper makes the next runs
// while this thread places the one before. Run r's steps go to slot r % kSlots.
struct RunJob {
    static constexpr size_t kSlots = 4;
    static constexpr size_t kBytesPerRun = 4096;
    static constexpr size_t kSlotBytes = 12 * kBytesPerRun; // at most three draws of four steps a byte

    MorvaStream* stream;
    std::span<const uint8_t> bytes;
    const std::vector<int>* channels; // run r starts at channel (*channels)[r]
    uint8_t feedback;                 // the byte before the first
    size_t firstTask;
    uint8_t* slots;
    size_t slotCount; // kSlots with a helper; one when each run is made as it is needed
    std::array<size_t, kSlots> lengths{};

    uint8_t* Slot(size_t r) const { return slots + r % slotCount * kSlotBytes; }
    std::span<const uint8_t> Drawn(size_t r) const { return {Slot(r), lengths[r % kSlots]}; }

    static void Make(void* context, size_t task) noexcept {
        RunJob& job = *static_cast<RunJob*>(context);
        const size_t r = task - job.firstTask;
        const std::span<const uint8_t> run =
            job.bytes.subspan(r * kBytesPerRun, std::min(kBytesPerRun, job.bytes.size() - r * kBytesPerRun));
        unsigned channel = static_cast<unsigned>((*job.channels)[r]);
        size_t steps = 0;
        for (size_t k = 0, c = channel; k < run.size(); ++k, c = (c + 8) % 3)
            steps += 4 * ((c + 8) / 3);
        // Each byte's draws are fed with the byte before it, handed out step by step in order.
        MorvaStepsFedBy(
            *job.stream,
            [feed = size_t{r == 0 ? job.feedback : job.bytes[r * kBytesPerRun - 1]}, left = 4 * ((channel + 8) / 3),
             next = run.data(), channel](size_t) mutable {
                if (left == 0) {
                    feed = *next++;
                    channel = (channel + 8) % 3;
                    left = 4 * ((channel + 8) / 3);
                }
                --left;
                return feed;
            },
            job.Slot(r), steps);
        job.lengths[r % kSlots] = steps;
    }
};

} // namespace

size_t WriteDataBytes(PositionGenerator& g, CarrierCanvas& canvas, std::span<const uint8_t> bytes) {
    // Each pixel the run touches: its index shifted left by 6, then the channels written (3 bits) and
    // their values (3 bits). A pixel met twice (only after an overflow) gets two entries, applied in order.
    constexpr size_t kBytesPerRun = RunJob::kBytesPerRun;
    constexpr size_t kPrefetchDistance = 48;
    std::vector<uint64_t> touched;
    touched.reserve(kBytesPerRun * 8 / 3 + 2);
    int64_t current = g.CurrentX + static_cast<int64_t>(g.W) * g.CurrentY;
    int64_t lastWritten = -1;
    int channel = g.ChannelIndex;

    // The runs whose draws cannot run out of free pixels (a draw after every third bit, (channel + 8) / 3
    // for a byte that starts at channel) take every draw as drawn or probed, one pixel each, so their
    // MORVA steps can be made ahead in pipelined runs, each step fed with the byte before its own.
    std::vector<int> fastChannels;
    {
        int64_t free = g.UsedPixels.FreeCount();
        int c = channel;
        for (size_t begin = 0; begin < bytes.size(); begin += kBytesPerRun) {
            const size_t end = std::min(bytes.size(), begin + kBytesPerRun);
            int next = c;
            int64_t draws = 0;
            for (size_t k = begin; k < end; ++k) {
                draws += (next + 8) / 3;
                next = (next + 8) % 3;
            }
            if (draws >= free) break;
            free -= draws;
            fastChannels.push_back(c);
            c = next;
        }
    }
    const size_t fastRuns = fastChannels.size();
    // Without a helper the runs are made here, as each is needed.
    std::optional<SecondCore> local;
    SecondCore* core = g.Helper ? g.Helper.get() : nullptr;
    if (!core && fastRuns > 0) core = &local.emplace(false);
    const size_t slotCount = g.Helper ? RunJob::kSlots : 1;
    if (fastRuns > 0 && g.DrawSlots.size() < slotCount * RunJob::kSlotBytes)
        g.DrawSlots.resize(slotCount * RunJob::kSlotBytes);
    RunJob job{g.Stream,           bytes,    &fastChannels, g.Stream->PositionFeedback, core ? core->Posted() : 0,
               g.DrawSlots.data(), slotCount};
    // Whatever way this ends, no run is left being made from bytes that may then go.
    struct CancelOnExit {
        SecondCore* core;
        ~CancelOnExit() {
            if (core) core->Cancel();
        }
    } cancel{fastRuns > 0 ? core : nullptr};
    for (size_t r = 0; r < std::min(RunJob::kSlots, fastRuns); ++r)
        core->Post(&RunJob::Make, &job);

    size_t done = 0;
    bool overflow = false;
    for (size_t r = 0; done < bytes.size() && !overflow; ++r) {
        const std::span<const uint8_t> run = bytes.subspan(done, std::min(kBytesPerRun, bytes.size() - done));
        touched.clear();
        uint32_t mask = 0, values = 0;
        // Records byte b's bits for the pixels; nextPixel() gives the pixel after every third bit, or -1.
        auto place = [&](uint8_t b, auto&& nextPixel) {
            for (int k = 0; k < 8; ++k) {
                mask |= 1u << channel;
                values |= static_cast<uint32_t>((b >> k) & 1) << channel;
                if (++channel > 2) {
                    channel = 0;
                    touched.push_back(static_cast<uint64_t>(current) << 6 | mask << 3 | values);
                    mask = values = 0;
                    const int64_t j = nextPixel();
                    if (j < 0)
                        g.PositionOverflow = -1;
                    else
                        current = j;
                }
            }
        };
        if (r < fastRuns) {
            core->Await(job.firstTask + r);
            const std::span<const uint8_t> drawn = job.Drawn(r);
            const size_t draws = drawn.size() / 4;
            const uint8_t* d = drawn.data();
            for (size_t k = 0; k < draws && k < 8; ++k)
                g.UsedPixels.Prefetch(IndexOf(g, d + 4 * k));
            size_t next = 0;
            for (const uint8_t b : run)
                place(b, [&] {
                    if (next + 8 < draws) g.UsedPixels.Prefetch(IndexOf(g, d + 4 * (next + 8)));
                    return TakeFree(g, IndexOf(g, d + 4 * next++)); // a free pixel is left: see above
                });
            if (r + RunJob::kSlots < fastRuns) core->Post(&RunJob::Make, &job); // into the slot just used
            done += run.size();
            if (r + 1 == fastRuns) MorvaSetPositionFeedback(*g.Stream, run.back());
        } else {
            for (const uint8_t b : run) {
                DrawAhead(g, channel, nullptr, 0);
                place(b, [&] { return TakeFree(g, NextDrawn(g)); });
                g.DrawnCount = 0;
                MorvaSetPositionFeedback(*g.Stream, b);
                ++done;
                if (g.PositionOverflow == -1) {
                    overflow = true;
                    break;
                }
            }
        }
        if (mask) touched.push_back(static_cast<uint64_t>(current) << 6 | mask << 3 | values);

        uint8_t* const bgr = canvas.Bgr.data();
        const size_t n = touched.size();
        for (size_t t = 0; t < n; ++t) {
            if (t + kPrefetchDistance < n) __builtin_prefetch(bgr + (touched[t + kPrefetchDistance] >> 6) * 3, 1);
            const uint64_t e = touched[t];
            uint8_t* px = bgr + (e >> 6) * 3;
            for (int c = 0; c < 3; ++c)
                if ((e >> (3 + c)) & 1) {
                    uint8_t& v = px[CarrierCanvas::ByteOf(c)];
                    v = static_cast<uint8_t>((v & 0xFE) | ((e >> c) & 1));
                }
        }
        if (n > 0) lastWritten = static_cast<int64_t>(touched[n - 1] >> 6);
    }
    g.ChannelIndex = static_cast<int16_t>(channel);
    SetCurrent(g, current);
    if (lastWritten >= 0) {
        const uint8_t* px = canvas.Bgr.data() + lastWritten * 3;
        g.PixelR = px[2];
        g.PixelG = px[1];
        g.PixelB = px[0];
    }
    return done;
}

size_t ReadDataBytes(PositionGenerator& g, const CarrierCanvas& canvas, std::span<uint8_t> out) {
    if (g.PulledBits.LowBits.empty()) PullLowBits(canvas, g.PulledBits);
    return ReadFromPlane(g, g.PulledBits.LowBits.data(), out);
}

size_t ReadDataBytes(PositionGenerator& g, const CarrierBits& bits, std::span<uint8_t> out) {
    return ReadFromPlane(g, bits.LowBits.data(), out);
}

bool PayloadFits(int64_t l, int64_t w, int64_t h) {
    return 8 * (l + 2) <= 3 * w * h;
}

int64_t PayloadCapacity(int64_t w, int64_t h) {
    const int64_t l = 3 * w * h / 8 - 2;
    return l > 0 ? l : 0;
}

int64_t LargestFittingPayload(int64_t w, int64_t h) {
    // 1 + floor(8 (L + 3) / 3) <= W H  <=>  8 (L + 3) <= 3 (W H - 1) + 2.
    const int64_t l = (3 * w * h - 1) / 8 - 3;
    return std::clamp<int64_t>(l, 0, kMaxSealedPayload);
}

} // namespace quillmark
