#include "strong/strong_v2.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "morva/random.h"
#include "pictures/byte_order.h"
#include "pictures/second_core.h"
#include "strong/costs.h"
#include "strong/stc.h"

namespace quillmark {

namespace {

constexpr size_t kSaltBits = kV2SaltBytes * 8;

uint64_t PixelCount(int64_t w, int64_t h) {
    return static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
}

// Sample indices fit 32 bits.
bool FormFits(uint64_t m) {
    return m >= kV2MinPixels && 3 * m <= (uint64_t{1} << 32);
}

// Elements (samples) of the frame region.
size_t FrameElements(uint64_t m) {
    return static_cast<size_t>(3 * (m - kV2SaltPixels - kV2LengthPixels));
}

// Bit i of the bytes, lowest bit of each byte first, one per byte.
std::vector<uint8_t> ToBits(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> bits(count * 8);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (bytes[i >> 3] >> (i & 7)) & 1;
    return bits;
}

void FromBits(const std::vector<uint8_t>& bits, uint8_t* bytes) {
    for (size_t i = 0; i < bits.size(); ++i) {
        if ((i & 7) == 0) bytes[i >> 3] = 0;
        bytes[i >> 3] = static_cast<uint8_t>(bytes[i >> 3] | (bits[i] & 1) << (i & 7));
    }
}

// Which pixels the salt region holds, as a bit set over all m, and its samples in order.
class SaltSet {
public:
    explicit SaltSet(uint64_t m) : bits_((m + 63) / 64) {
        const SampleShuffle shuffle = SaltShuffle(m);
        places_.reserve(3 * kV2SaltPixels);
        for (size_t t = 0; t < kV2SaltPixels; ++t) {
            const uint32_t p = shuffle(static_cast<uint32_t>(t));
            bits_[p >> 6] |= uint64_t{1} << (p & 63);
            for (uint32_t c = 0; c < 3; ++c)
                places_.push_back(3 * p + c);
        }
    }
    bool Holds(uint32_t p) const { return (bits_[p >> 6] >> (p & 63)) & 1; }
    void Prefetch(uint32_t p) const { __builtin_prefetch(bits_.data() + (p >> 6)); }
    const std::vector<uint32_t>& Places() const { return places_; }

private:
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> places_;
};

// The keyed order's samples one after another: the keyed shuffle of all pixels, the salt region's left
// out, each pixel's three samples in turn.
class KeyedWalk {
public:
    KeyedWalk(uint64_t m, const V2OrderKeys& keys, const SaltSet& salt) : shuffle_(m, keys.Shuffle), salt_(salt) {}
    uint32_t Next() {
        if (sub_ == 3) {
            if (at_ == pixels_.size()) Refill();
            pixel_ = pixels_[at_++];
            sub_ = 0;
        }
        return 3 * pixel_ + sub_++;
    }
    void Fill(uint32_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i)
            out[i] = Next();
    }

private:
    // The next pixels of the order, a batch of the shuffle's images at a time.
    void Refill() {
        constexpr size_t kBatch = 4096;
        pixels_.clear();
        at_ = 0;
        while (pixels_.empty()) {
            const size_t count = std::min<uint64_t>(kBatch, shuffle_.Size() - next_);
            if (count == 0) throw std::logic_error("KeyedWalk: past the last pixel");
            images_.resize(count);
            shuffle_.Images(next_, count, images_.data());
            next_ += static_cast<uint32_t>(count);
            for (uint32_t p : images_)
                if (!salt_.Holds(p)) pixels_.push_back(p);
        }
    }

    SampleShuffle shuffle_;
    const SaltSet& salt_;
    std::vector<uint32_t> images_, pixels_;
    size_t at_ = 0;
    uint32_t next_ = 0, pixel_ = 0, sub_ = 3;
};

// The keyed order's low bits (what KeyedWalk's samples hold), one per byte, read in pieces of any size.
// The shuffle's domain is cut into chunks, gathered in order. With the helper started, the next chunks
// are posted to a second core, each into a slot of its own, and gathered there ahead of the reader, or
// by the reader when it needs one that nobody has begun. A pixel's three samples are three
// neighbouring bits of the plane, so one load gathers them.
class KeyedBitStream {
public:
    KeyedBitStream(const CarrierBits& bits, const V2OrderKeys& keys, const SaltSet& salt, size_t chunkPixels)
        : plane_(bits.LowBits.data()), shuffle_(PixelCount(bits.W, bits.H), keys.Shuffle), salt_(salt),
          chunk_(std::clamp<uint64_t>(chunkPixels, 1, shuffle_.Size())),
          chunks_((shuffle_.Size() + chunk_ - 1) / chunk_), slotSize_(3 * chunk_ + 1), own_(slotSize_),
          images_(chunk_) {}
    KeyedBitStream(const KeyedBitStream&) = delete;
    KeyedBitStream& operator=(const KeyedBitStream&) = delete;

    // Without a thread to be had the reader gathers every chunk itself, through the core's tasks.
    void StartHelper() {
        if (chunks_ < 2 || core_) return;
        try {
            slots_.resize(kSlots * slotSize_);
            core_.emplace();
        } catch (const std::exception&) {
            return;
        }
        // The chunk the reader holds, if any, is its own; the core's tasks begin after it.
        firstPosted_ = nextPost_ = current_ + (held_ ? 1 : 0);
        TopUp();
    }

    void Read(uint8_t* out, size_t count) {
        Take(count, [&out](const uint8_t* bits, size_t n) {
            std::memcpy(out, bits, n);
            out += n;
        });
    }
    void Skip(size_t count) {
        Take(count, [](const uint8_t*, size_t) {});
    }

private:
    static constexpr size_t kSlots = SecondCore::kQueue;

    template <class Use> void Take(size_t count, Use use) {
        while (count > 0) {
            if (!held_) {
                if (current_ == chunks_) throw std::logic_error("KeyedBitStream: past the last pixel");
                Hold(current_);
                at_ = 0;
            }
            const size_t n = std::min(count, heldSize_ - at_);
            use(held_ + at_, n);
            at_ += n;
            count -= n;
            if (at_ == heldSize_) {
                held_ = nullptr;
                ++current_;
            }
        }
    }

    // Holds chunk k, the next the reader takes: the core's, or one gathered here.
    void Hold(size_t k) {
        if (!core_) {
            held_ = own_.data();
            heldSize_ = Gather(k, own_.data(), images_.data());
            return;
        }
        TopUp();
        core_->Await(k - firstPosted_);
        held_ = slots_.data() + k % kSlots * slotSize_;
        heldSize_ = kept_[k % kSlots];
    }

    // Posts the chunks after the reader's up to a queue's length: the slot each goes into was taken.
    void TopUp() {
        for (; nextPost_ < chunks_ && nextPost_ < current_ + kSlots; ++nextPost_)
            core_->Post(&KeyedBitStream::GatherTask, this);
    }

    // Task n of the core gathers chunk firstPosted_ + n into its slot. The core does one task at a time,
    // so they share one buffer of images.
    static void GatherTask(void* context, size_t n) noexcept {
        auto* self = static_cast<KeyedBitStream*>(context);
        const size_t k = self->firstPosted_ + n;
        self->kept_[k % kSlots] =
            self->Gather(k, self->slots_.data() + k % kSlots * self->slotSize_, self->images_.data());
    }

    // Chunk k's pixels in the keyed order, the salt region's left out, three bytes each; returns the bytes.
    size_t Gather(size_t k, uint8_t* out, uint32_t* images) const noexcept {
        const size_t first = k * chunk_;
        const size_t count = std::min<uint64_t>(chunk_, shuffle_.Size() - first);
        shuffle_.Images(static_cast<uint32_t>(first), count, images);
        size_t n = 0;
        constexpr size_t kAhead = 32;
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                __builtin_prefetch(plane_ + 3 * size_t{images[i + kAhead]} / 8);
                salt_.Prefetch(images[i + kAhead]);
            }
            const uint32_t p = images[i];
            if (salt_.Holds(p)) continue;
            const size_t s = 3 * size_t{p};
            const unsigned word = plane_[s >> 3] | unsigned{plane_[(s >> 3) + 1]} << 8;
            const uint32_t spread = kSpread[(word >> (s & 7)) & 7];
            std::memcpy(out + n, &spread, 4); // the buffer's spare byte takes the fourth
            n += 3;
        }
        return n;
    }

    // Three bits to three bytes, lowest first.
    static constexpr uint32_t kSpread[8] = {0x000000, 0x000001, 0x000100, 0x000101,
                                            0x010000, 0x010001, 0x010100, 0x010101};

    const uint8_t* plane_;
    SampleShuffle shuffle_;
    const SaltSet& salt_;
    const size_t chunk_, chunks_, slotSize_;
    std::vector<uint8_t> own_, slots_;
    std::array<size_t, kSlots> kept_{};
    std::vector<uint32_t> images_;
    const uint8_t* held_ = nullptr;
    size_t current_ = 0, at_ = 0, heldSize_ = 0;
    // The chunk of the core's first task, and the next chunk to post.
    size_t firstPosted_ = 0, nextPost_ = 0;
    // Last, so that it is gone (its running task awaited) before the buffers its tasks write.
    std::optional<SecondCore> core_;
};

int LowBit(const CarrierBits& bits, uint32_t s) {
    return (bits.LowBits[s >> 3] >> (s & 7)) & 1;
}

struct Stop {};

// One code over the samples at places (their order is the code's), its changes applied: the cheaper
// direction where only one is allowed, a random one otherwise. Where the direction was free, it is
// chosen again once every change is known (ClusterDirections).
class PlusMinusWriter {
public:
    PlusMinusWriter(CarrierCanvas& canvas, const SampleCosts& costs)
        : samples_(canvas.Bgr.data()), costs_(costs.Cost.data()), directed_(costs.Directed), w_(canvas.W),
          h_(canvas.H) {
        if (!directed_) {
            moves_.assign((canvas.Bgr.size() + 31) / 32, 0);
        }
    }

    void Gather(const uint32_t* places, size_t count, uint8_t* bits, float* rho) const {
        constexpr size_t kAhead = 32;
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                __builtin_prefetch(samples_ + places[i + kAhead]);
                __builtin_prefetch(costs_ + places[i + kAhead]);
            }
            const uint32_t s = places[i];
            bits[i] = samples_[s] & 1;
            // Only one direction can wrap at a time, so the binary cost is always finite.
            rho[i] = FromBfloat16(costs_[s] & kCostMagnitude);
        }
    }

    void Change(uint32_t s) {
        uint8_t& v = samples_[s];
        bool up;
        if (directed_)
            up = !(costs_[s] & kCostDownBit);
        else if (v == 0)
            up = true;
        else if (v == 255)
            up = false;
        else {
            if (left_ == 0) {
                word_ = Random().Bits64();
                left_ = 64;
            }
            up = word_ & 1;
            word_ >>= 1;
            --left_;
        }
        v = static_cast<uint8_t>(up ? v + 1 : v - 1);
        ++changes_;
        if (!directed_) {
            moves_[s >> 5] |= uint64_t{up ? kUp : kDown} << 2 * (s & 31);
        }
    }

    // A change's direction does not change what is read (either way flips the low bit) nor, with costs
    // alike both ways, what it costs. So each one is turned, where that does not wrap, toward the way its
    // changed neighbours went: the same channel's four neighbours and the pixel's other two channels.
    // Changes that agree with their neighbours and across the colours keep the picture's local
    // structure and the correlation of its channels, which rich-model steganalysis measures. Like the
    // clustering of modification directions (B. Li, M. Wang, X. Li, S. Tan and J. Huang, IEEE TIFS 2015;
    // W. Tang, B. Li, W. Luo and J. Huang, IEEE SPL 2016), but for directions alone, which the binary code
    // leaves free. Simulated on our benchmark, it took the binary code's optimum to the ternary one's.
    // Sweeps in sample order until none turns; the second rarely turns one in a thousand.
    void ClusterDirections() {
        if (directed_) return;
        const size_t rowSamples = 3 * static_cast<size_t>(w_);
        const size_t total = rowSamples * static_cast<size_t>(h_);
        for (int sweep = 0; sweep < kClusterSweeps; ++sweep) {
            size_t turned = 0;
            // Row by row, so that a sample's place in its row needs no division by the row's length.
            for (size_t rowStart = 0; rowStart < total; rowStart += rowSamples) {
                const size_t rowEnd = rowStart + rowSamples;
                for (size_t q = rowStart >> 5; q <= (rowEnd - 1) >> 5; ++q) {
                    // The low bit of each changed sample's field.
                    uint64_t word = (moves_[q] | moves_[q] >> 1) & 0x5555555555555555u;
                    if (q == rowStart >> 5) word &= ~uint64_t{0} << 2 * (rowStart & 31);
                    if (q == (rowEnd - 1) >> 5 && (rowEnd & 31)) word &= ~(~uint64_t{0} << 2 * (rowEnd & 31));
                    for (; word; word &= word - 1) {
                        const size_t s = q * 32 + static_cast<size_t>(__builtin_ctzll(word)) / 2;
                        const size_t first = s - s % 3; // the pixel's first sample
                        const int now = Direction(s);
                        int lean = Direction(first) + Direction(first + 1) + Direction(first + 2) - now;
                        if (s >= rowStart + 3) lean += Direction(s - 3);
                        if (s + 3 < rowEnd) lean += Direction(s + 3);
                        if (rowStart > 0) lean += Direction(s - rowSamples);
                        if (rowEnd < total) lean += Direction(s + rowSamples);
                        if (lean == 0 || (lean > 0) == (now > 0)) continue;
                        const int original = samples_[s] - now;
                        if (lean > 0 ? original == 255 : original == 0) continue;
                        samples_[s] = static_cast<uint8_t>(original + (lean > 0 ? 1 : -1));
                        moves_[q] ^= uint64_t{kUp ^ kDown} << 2 * (s & 31);
                        ++turned;
                    }
                }
            }
            if (turned == 0) break;
        }
    }

    // Embeds message into the samples at places, all held at once (the small regions).
    void Embed(const std::vector<uint32_t>& places, const std::vector<uint8_t>& message, uint64_t seed) {
        std::vector<uint8_t> bits(places.size());
        std::vector<float> rho(places.size());
        Gather(places.data(), places.size(), bits.data(), rho.data());
        std::vector<size_t> changes;
        if (StcEmbed(bits, rho, message, V2Code(seed), changes) != StcStatus::Ok)
            throw std::logic_error("EmbedV2: a region without wet samples found no solution");
        for (size_t i : changes)
            Change(places[i]);
    }

    size_t Changes() const { return changes_; }

private:
    static constexpr int kClusterSweeps = 4;

    // +1, -1, or 0 where the sample did not change.
    int Direction(size_t s) const {
        static constexpr int kValue[4] = {0, 1, -1, 0};
        return kValue[(moves_[s >> 5] >> 2 * (s & 31)) & 3];
    }

    uint8_t* samples_;
    const uint16_t* costs_;
    bool directed_;
    int64_t w_, h_;
    // Two bits per sample, where the directions are free: kUp or kDown where it changed, else 0. One
    // array, so that a neighbour's direction is one cache miss.
    static constexpr unsigned kUp = 1, kDown = 2;
    std::vector<uint64_t> moves_;
    uint64_t word_ = 0;
    int left_ = 0;
    size_t changes_ = 0;
};

} // namespace

SampleShuffle::SampleShuffle(uint64_t m, const std::array<uint32_t, 4>& roundKeys) : m_(m), keys_(roundKeys) {
    if (m == 0 || m > (uint64_t{1} << 32)) throw std::invalid_argument("SampleShuffle: size out of range");
    int d = 2;
    while ((uint64_t{1} << d) < m)
        ++d;
    rightBits_ = (d + 1) / 2;
    rightMask_ = (uint32_t{1} << rightBits_) - 1;
    leftMask_ = static_cast<uint32_t>((uint64_t{1} << (d - rightBits_)) - 1);
}

// The same loop twice: compiled for AVX2 it runs eight elements a step (32-bit multiplies need it).
void SampleShuffle::FirstPass(uint32_t first, size_t count, uint32_t* out) const {
    for (size_t k = 0; k < count; ++k)
        out[k] = Rounds(first + static_cast<uint32_t>(k));
}

__attribute__((target("avx2"))) void SampleShuffle::FirstPassAvx2(uint32_t first, size_t count, uint32_t* out) const {
    for (size_t k = 0; k < count; ++k)
        out[k] = Rounds(first + static_cast<uint32_t>(k));
}

void SampleShuffle::RoundsOver(uint32_t* v, size_t count) const {
    for (size_t k = 0; k < count; ++k)
        v[k] = Rounds(v[k]);
}

__attribute__((target("avx2"))) void SampleShuffle::RoundsOverAvx2(uint32_t* v, size_t count) const {
    for (size_t k = 0; k < count; ++k)
        v[k] = Rounds(v[k]);
}

void SampleShuffle::Images(uint32_t first, size_t count, uint32_t* out) const {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        FirstPassAvx2(first, count, out);
    else
        FirstPass(first, count, out);
    // Up to half the elements land outside 0 .. m-1 and walk on: a branch on each would be mispredicted
    // that often, so their places are gathered without one, and each further round goes over all that
    // are left of a block at once.
    constexpr size_t kBlock = 512;
    uint32_t place[kBlock], value[kBlock];
    for (size_t b = 0; b < count; b += kBlock) {
        const size_t n = std::min(kBlock, count - b);
        uint32_t* const block = out + b;
        size_t left = 0;
        for (size_t k = 0; k < n; ++k) {
            place[left] = static_cast<uint32_t>(k);
            left += block[k] >= m_;
        }
        while (left > 0) {
            for (size_t j = 0; j < left; ++j)
                value[j] = block[place[j]];
            if (avx2)
                RoundsOverAvx2(value, left);
            else
                RoundsOver(value, left);
            size_t next = 0;
            for (size_t j = 0; j < left; ++j) {
                block[place[j]] = value[j];
                place[next] = place[j];
                next += value[j] >= m_;
            }
            left = next;
        }
    }
}

SampleShuffle SaltShuffle(uint64_t m) {
    const auto* label = reinterpret_cast<const uint8_t*>(kV2SaltShuffleLabel);
    return SampleShuffle(m, {Le32(label), Le32(label + 4), Le32(label + 8), Le32(label + 12)});
}

StcCode V2Code(uint64_t seed) {
    StcCode c;
    c.Height = kV2CodeHeight;
    c.SegmentLength = kV2SegmentLength;
    c.Seed = seed;
    return c;
}

V2OrderKeys DeriveV2OrderKeys(const StrongKeys& keys) {
    const std::array<uint8_t, 64> x = ExpandPositionKey(keys, kV2OrderLabel);
    V2OrderKeys k;
    for (int r = 0; r < 4; ++r)
        k.Shuffle[r] = Le32(x.data() + 4 * r);
    k.LengthSeed = Le64(x.data() + 16);
    k.FrameSeed = Le64(x.data() + 24);
    k.LengthMask = Le32(x.data() + 32);
    return k;
}

int64_t V2FrameCapacity(int64_t w, int64_t h) {
    const uint64_t m = PixelCount(w, h);
    if (!FormFits(m)) return 0;
    return static_cast<int64_t>(FrameElements(m) / (8 * kV2MaxRateDivisor));
}

StrongSalt ReadV2Salt(const CarrierBits& bits) {
    StrongSalt salt{};
    const uint64_t m = PixelCount(bits.W, bits.H);
    if (m < kV2SaltPixels || 3 * m > (uint64_t{1} << 32)) return salt;
    const SaltSet set(m);
    std::vector<uint8_t> y(set.Places().size());
    for (size_t t = 0; t < y.size(); ++t)
        y[t] = static_cast<uint8_t>(LowBit(bits, set.Places()[t]));
    FromBits(StcExtract(y, kSaltBits, V2Code(kV2SaltSeed)), salt.data());
    return salt;
}

std::string ReadV2Frame(const CarrierBits& bits, const StrongKeys& keys, const V2Gathering& how) {
    const uint64_t m = PixelCount(bits.W, bits.H);
    if (!FormFits(m)) return {};
    const V2OrderKeys order = DeriveV2OrderKeys(keys);
    const SaltSet salt(m);
    KeyedBitStream stream(bits, order, salt, how.ChunkPixels);
    std::vector<uint8_t> y(3 * kV2LengthPixels);
    stream.Read(y.data(), y.size());
    uint8_t length[4];
    FromBits(StcExtract(y, kV2LengthBits, V2Code(order.LengthSeed)), length);
    const uint32_t l = Le32(length) ^ order.LengthMask;
    if (l == 0 || l > static_cast<uint64_t>(V2FrameCapacity(bits.W, bits.H))) return {};

    // A segment at a time: the whole region's bits would take a byte an element.
    if (how.Threaded) stream.StartHelper();
    size_t walked = 0;
    const std::vector<uint8_t> message = StcExtract(
        FrameElements(m),
        [&](size_t first, std::span<uint8_t> out) {
            stream.Skip(first - walked); // a segment without message bits is passed over
            stream.Read(out.data(), out.size());
            walked = first + out.size();
        },
        size_t{l} * 8, V2Code(order.FrameSeed));
    std::string frame(l, '\0');
    FromBits(message, reinterpret_cast<uint8_t*>(frame.data()));
    return frame;
}

std::vector<uint8_t> GatherV2KeyedBits(const CarrierBits& bits, const V2OrderKeys& keys, size_t count,
                                       const V2Gathering& how) {
    const uint64_t m = PixelCount(bits.W, bits.H);
    if (!FormFits(m)) return {};
    if (count > 3 * (m - kV2SaltPixels)) throw std::invalid_argument("GatherV2KeyedBits: past the last pixel");
    const SaltSet salt(m);
    KeyedBitStream stream(bits, keys, salt, how.ChunkPixels);
    std::vector<uint8_t> y(count);
    const size_t lengthRegion = std::min<size_t>(count, 3 * kV2LengthPixels);
    stream.Read(y.data(), lengthRegion);
    if (how.Threaded) stream.StartHelper();
    stream.Read(y.data() + lengthRegion, count - lengthRegion);
    return y;
}

SampleCosts V2Costs(const CarrierCanvas& canvas) {
    SampleCosts costs;
    costs.Cost.resize(canvas.Bgr.size());
    HillCosts(canvas.Bgr, canvas.W, canvas.H, 3, std::span<uint16_t>(costs.Cost.data(), costs.Cost.size()));
    return costs;
}

V2Embed EmbedV2(CarrierCanvas& canvas, const SampleCosts& costs, const StrongSalt& salt, const StrongKeys& keys,
                std::string_view frame, const std::function<bool(float)>& progress, size_t* changeCount) {
    if (changeCount) *changeCount = 0;
    const uint64_t m = PixelCount(canvas.W, canvas.H);
    if (frame.empty() || static_cast<int64_t>(frame.size()) > V2FrameCapacity(canvas.W, canvas.H))
        return V2Embed::TooLarge;
    if (costs.Cost.size() != 3 * m) throw std::invalid_argument("EmbedV2: costs do not match the canvas");
    const V2OrderKeys order = DeriveV2OrderKeys(keys);
    const SaltSet saltSet(m);
    PlusMinusWriter writer(canvas, costs);

    writer.Embed(saltSet.Places(), ToBits(salt.data(), salt.size()), kV2SaltSeed);

    KeyedWalk walk(m, order, saltSet);
    std::vector<uint32_t> places(3 * kV2LengthPixels);
    walk.Fill(places.data(), places.size());
    const uint32_t masked = static_cast<uint32_t>(frame.size()) ^ order.LengthMask;
    const uint8_t length[4] = {static_cast<uint8_t>(masked), static_cast<uint8_t>(masked >> 8),
                               static_cast<uint8_t>(masked >> 16), static_cast<uint8_t>(masked >> 24)};
    writer.Embed(places, ToBits(length, 4), order.LengthSeed);

    // The frame region a segment at a time: its places are known only while its segment is handled,
    // so its changes are applied as soon as the code has chosen them.
    const size_t elements = FrameElements(m);
    const std::vector<uint8_t> message = ToBits(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    size_t walked = 0, segmentFirst = 0;
    std::vector<size_t> changes;
    try {
        const StcStatus status = StcEmbed(
            elements,
            [&](size_t first, std::span<uint8_t> bits, std::span<float> rho) {
                for (; walked < first; ++walked) // a segment without message bits is passed over
                    walk.Next();
                places.resize(bits.size());
                walk.Fill(places.data(), places.size());
                walked += places.size();
                segmentFirst = first;
                writer.Gather(places.data(), places.size(), bits.data(), rho.data());
            },
            message, V2Code(order.FrameSeed), changes,
            [&](std::span<const size_t> done) {
                for (size_t i : done)
                    writer.Change(places[i - segmentFirst]);
                if (progress && !progress(static_cast<float>(walked) / static_cast<float>(elements))) throw Stop{};
            });
        if (status != StcStatus::Ok) throw std::logic_error("EmbedV2: the frame's code found no solution");
    } catch (const Stop&) {
        return V2Embed::Stopped;
    }
    writer.ClusterDirections();
    if (changeCount) *changeCount = writer.Changes();
    return V2Embed::Done;
}

} // namespace quillmark
