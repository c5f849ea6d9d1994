#include "plain/placement.h"

#include <algorithm>
#include <array>
#include <bit>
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

void ReadDataBytesAt(PositionGenerator& g, const CarrierCanvas& canvas, std::span<uint8_t> out,
                     std::vector<size_t>& places) {
    for (uint8_t& byte : out) {
        DrawAhead(g, g.ChannelIndex, canvas.Bgr.data(), 24);
        uint8_t result = 0;
        for (int k = 0; k < 8; ++k) {
            const size_t at = (static_cast<size_t>(g.CurrentY) * static_cast<size_t>(canvas.W) + g.CurrentX) * 3 +
                              CarrierCanvas::ByteOf(g.ChannelIndex);
            places.push_back(at);
            result |= static_cast<uint8_t>((canvas.Bgr[at] & 1) << k);
            if (++g.ChannelIndex > 2) {
                g.ChannelIndex = 0;
                NextPixelPosition(g);
            }
        }
        g.DrawnCount = 0;
        MorvaSetPositionFeedback(*g.Stream, result);
        byte = result;
    }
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

// The channel each run of bytes starts at, for the runs from the start whose draws cannot run out of free
// pixels. A draw comes after every third bit, (channel + 8) / 3 of them for a byte that starts at
// channel; while free pixels outnumber the draws, each draw takes its drawn or probed pixel, so these
// runs' MORVA steps can be made ahead, each step fed with the byte before its own.
std::vector<int> FastRunChannels(const PositionGenerator& g, std::span<const uint8_t> bytes) {
    std::vector<int> channels;
    int64_t free = g.UsedPixels.FreeCount();
    int c = g.ChannelIndex;
    for (size_t begin = 0; begin < bytes.size(); begin += RunJob::kBytesPerRun) {
        const size_t end = std::min(bytes.size(), begin + RunJob::kBytesPerRun);
        int next = c;
        int64_t draws = 0;
        for (size_t k = begin; k < end; ++k) {
            draws += (next + 8) / 3;
            next = (next + 8) % 3;
        }
        if (draws >= free) break;
        free -= draws;
        channels.push_back(c);
        c = next;
    }
    return channels;
}

// Makes the fast runs' draws: ahead on the Helper when there is one, a slot for each of a few runs, or
// here as each run is needed. Whatever way the placement ends, no run is left being made from bytes that
// may then go.
class RunMaker {
public:
    RunMaker(PositionGenerator& g, std::span<const uint8_t> bytes, const std::vector<int>& channels)
        : runs_(channels.size()) {
        core_ = g.Helper ? g.Helper.get() : nullptr;
        if (!core_ && runs_ > 0) core_ = &local_.emplace(false);
        const size_t slotCount = g.Helper ? RunJob::kSlots : 1;
        if (runs_ > 0 && g.DrawSlots.size() < slotCount * RunJob::kSlotBytes)
            g.DrawSlots.resize(slotCount * RunJob::kSlotBytes);
        job_ = RunJob{g.Stream,           bytes,    &channels, g.Stream->PositionFeedback, core_ ? core_->Posted() : 0,
                      g.DrawSlots.data(), slotCount};
        for (size_t r = 0; r < std::min(RunJob::kSlots, runs_); ++r)
            core_->Post(&RunJob::Make, &job_);
    }
    ~RunMaker() {
        if (runs_ > 0) core_->Cancel();
    }
    RunMaker(const RunMaker&) = delete;
    RunMaker& operator=(const RunMaker&) = delete;

    // Run r's draws (four MORVA bytes each), once made.
    std::span<const uint8_t> Await(size_t r) {
        core_->Await(job_.firstTask + r);
        return job_.Drawn(r);
    }
    // Run r is placed: its slot goes to a run to come.
    void Placed(size_t r) {
        if (r + RunJob::kSlots < runs_) core_->Post(&RunJob::Make, &job_);
    }

private:
    std::optional<SecondCore> local_;
    SecondCore* core_ = nullptr;
    RunJob job_{};
    size_t runs_;
};

// Where the placement stands: the current pixel, the channel of the next bit, and the channels of the
// current pixel written in this run (mask) with their values.
struct PlaceState {
    int64_t current;
    int channel;
    uint32_t mask = 0, values = 0;
};

// Records byte b's bits. Each pixel left goes to touched: its index shifted left by 6, then mask (3 bits)
// and values (3 bits); nextPixel() then gives the next pixel, or -1 when none is free.
template <class NextPixel>
[[gnu::always_inline]] inline void PlaceBits(PositionGenerator& g, PlaceState& s, std::vector<uint64_t>& touched,
                                             uint8_t b, NextPixel&& nextPixel) {
    for (int k = 0; k < 8; ++k) {
        s.mask |= 1u << s.channel;
        s.values |= static_cast<uint32_t>((b >> k) & 1) << s.channel;
        if (++s.channel > 2) {
            s.channel = 0;
            touched.push_back(static_cast<uint64_t>(s.current) << 6 | s.mask << 3 | s.values);
            s.mask = s.values = 0;
            const int64_t j = nextPixel();
            if (j < 0)
                g.PositionOverflow = -1;
            else
                s.current = j;
        }
    }
}

// Places a run whose draws were made ahead; every draw finds a free pixel (see FastRunChannels).
[[gnu::always_inline]] inline void PlaceMadeRun(PositionGenerator& g, PlaceState& s, std::vector<uint64_t>& touched,
                                                std::span<const uint8_t> drawn, std::span<const uint8_t> run) {
    const size_t draws = drawn.size() / 4;
    const uint8_t* d = drawn.data();
    for (size_t k = 0; k < draws && k < 8; ++k)
        g.UsedPixels.Prefetch(IndexOf(g, d + 4 * k));
    size_t next = 0;
    for (const uint8_t b : run)
        PlaceBits(g, s, touched, b, [&] {
            if (next + 8 < draws) g.UsedPixels.Prefetch(IndexOf(g, d + 4 * (next + 8)));
            return TakeFree(g, IndexOf(g, d + 4 * next++));
        });
}

// Places a run drawing as it goes, up to and including the byte after which no pixel was free; returns
// the bytes placed.
[[gnu::always_inline]] inline size_t PlaceDrawingRun(PositionGenerator& g, PlaceState& s,
                                                     std::vector<uint64_t>& touched, std::span<const uint8_t> run) {
    size_t done = 0;
    for (const uint8_t b : run) {
        DrawAhead(g, s.channel, nullptr, 0);
        PlaceBits(g, s, touched, b, [&] { return TakeFree(g, NextDrawn(g)); });
        g.DrawnCount = 0;
        MorvaSetPositionFeedback(*g.Stream, b);
        ++done;
        if (g.PositionOverflow == -1) break;
    }
    return done;
}

// Writes the touched pixels' bits into the canvas, in order; returns the last one's index, or -1.
[[gnu::always_inline]] inline int64_t WriteTouched(CarrierCanvas& canvas, const std::vector<uint64_t>& touched) {
    constexpr size_t kPrefetchDistance = 48;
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
    return n > 0 ? static_cast<int64_t>(touched[n - 1] >> 6) : -1;
}

} // namespace

size_t WriteDataBytes(PositionGenerator& g, CarrierCanvas& canvas, std::span<const uint8_t> bytes) {
    constexpr size_t kBytesPerRun = RunJob::kBytesPerRun;
    const std::vector<int> fastChannels = FastRunChannels(g, bytes);
    RunMaker maker(g, bytes, fastChannels);
    // A whole run's pixels are gathered before any is written, so that their cache misses overlap. A pixel
    // met twice (only after an overflow) gets two entries, applied in order.
    std::vector<uint64_t> touched;
    touched.reserve(kBytesPerRun * 8 / 3 + 2);
    PlaceState s{g.CurrentX + static_cast<int64_t>(g.W) * g.CurrentY, g.ChannelIndex};
    int64_t lastWritten = -1;
    size_t done = 0;
    bool overflow = false;
    for (size_t r = 0; done < bytes.size() && !overflow; ++r) {
        const std::span<const uint8_t> run = bytes.subspan(done, std::min(kBytesPerRun, bytes.size() - done));
        touched.clear();
        s.mask = s.values = 0;
        if (r < fastChannels.size()) {
            PlaceMadeRun(g, s, touched, maker.Await(r), run);
            maker.Placed(r);
            done += run.size();
            if (r + 1 == fastChannels.size()) MorvaSetPositionFeedback(*g.Stream, run.back());
        } else {
            done += PlaceDrawingRun(g, s, touched, run);
            overflow = g.PositionOverflow == -1;
        }
        if (s.mask) touched.push_back(static_cast<uint64_t>(s.current) << 6 | s.mask << 3 | s.values);
        if (const int64_t last = WriteTouched(canvas, touched); last >= 0) lastWritten = last;
    }
    g.ChannelIndex = static_cast<int16_t>(s.channel);
    SetCurrent(g, s.current);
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

int64_t PlainHeaderLength(const CarrierCanvas& canvas, std::string_view passphrase) {
    OwnStreamGenerator g;
    StartPlacement(g, canvas, passphrase);
    int64_t l = 0;
    for (int k = 0; k < 3; ++k)
        l |= int64_t{ReadDataByte(g, canvas)} << (8 * k);
    return l;
}

bool AnnouncesPayload(int64_t l, int64_t w, int64_t h) {
    return l != 0 && PayloadFits(l, w, h);
}

namespace {

// The header's three bytes under passphrase, and the canvas bytes that hold their bits, in order.
std::vector<size_t> HeaderPlaces(const CarrierCanvas& canvas, std::string_view passphrase, uint8_t (&h)[3]) {
    OwnStreamGenerator g;
    StartPlacement(g, canvas, passphrase);
    std::vector<size_t> places;
    ReadDataBytesAt(g, canvas, h, places);
    return places;
}

} // namespace

std::vector<size_t> SilencePlainHeader(CarrierCanvas& canvas, std::string_view passphrase, uint64_t coins) {
    int changed = 0;
    const auto flip = [&](size_t at) {
        uint8_t& v = canvas.Bgr[at];
        const bool up = v == 0 || (v != 255 && (coins >> (changed++ % 64) & 1));
        v = static_cast<uint8_t>(up ? v + 1 : v - 1);
    };
    uint8_t h[3];
    std::vector<size_t> places = HeaderPlaces(canvas, passphrase, h);
    const int64_t low = h[0] + 256 * h[1];
    int best = -1;
    for (int top = 0; top < 256; ++top)
        if (!AnnouncesPayload(low + 65536 * top, canvas.W, canvas.H) &&
            (best < 0 || std::popcount(unsigned(top ^ h[2])) < std::popcount(unsigned(best ^ h[2]))))
            best = top;
    if (best >= 0) {
        for (size_t k = 0; k < 8; ++k)
            if ((best ^ h[2]) >> k & 1) flip(places[16 + k]);
        return places;
    }
    for (size_t byte = 0; byte < 3; ++byte) {
        for (size_t k = 0; k < 8; ++k)
            if (h[byte] >> k & 1) flip(places[8 * byte + k]);
        places = HeaderPlaces(canvas, passphrase, h);
    }
    return places;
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
