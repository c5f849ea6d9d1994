// Pixel placement: carries a byte stream into and out of the least significant bits of R, G, B at
// pixel positions drawn from the passphrase-keyed MORVA stream. Bit k of the stream lands in channel
// k mod 3 of the (k div 3)-th pixel of the sequence; every byte written or read becomes the feedback of
// the draws that follow it. Writer and reader call the routines in the same order:
//   StartPlacement (key, clear table, first draw), 3 header bytes, L payload bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "morva/morva.h"
#include "pictures/canvas.h"
#include "pictures/low_bits.h"
#include "pictures/second_core.h"
#include "plain/used_pixels.h"

namespace quillmark {

struct PositionGenerator {
    int32_t CurrentX = 0, CurrentY = 0;
    int16_t ChannelIndex = 0; // 0 red, 1 green, 2 blue
    uint8_t PixelR = 0, PixelG = 0, PixelB = 0;
    UsedPixelTable UsedPixels;
    int16_t PositionOverflow = 0; // -1 once a draw found no free pixel
    int32_t W = 0, H = 0;
    MorvaStream* Stream = &Morva();
    // Draws made ahead at the start of a byte (all of a byte's draws share its feedback), so that the
    // cache misses of their pixels overlap instead of following one another.
    int64_t Drawn[3] = {};
    int DrawnCount = 0, DrawnUsed = 0;
    // x mod W and y mod H by multiplication (a draw needs both, and a division costs more than the rest).
    uint64_t ModW = 0, ModH = 0;
    // When given, a writer's draws are made ahead on it while the runs before them are placed.
    std::shared_ptr<SecondCore> Helper;
    // The draws made ahead, a slot for each of a few runs.
    PixelBytes DrawSlots;
    // The canvas's low-bit plane, pulled by the first ReadDataBytes on a canvas after StartPlacement.
    CarrierBits PulledBits;
};

// A PositionGenerator keyed on a MORVA stream of its own rather than the process-wide one, for work that
// runs beside the window's thread (a strong hide's worker), where a plain hide or read may use that one.
struct OwnStreamGenerator : PositionGenerator {
    MorvaStream Own{};
    OwnStreamGenerator() { Stream = &Own; }
    OwnStreamGenerator(const OwnStreamGenerator&) = delete;
    OwnStreamGenerator& operator=(const OwnStreamGenerator&) = delete;
};

// ChannelIndex = 0, MorvaKeyPositions(passphrase), table cleared for the canvas, first pixel drawn.
void StartPlacement(PositionGenerator& g, const CarrierCanvas& canvas, std::string_view passphrase);
// The same for a read from the carrier's low-bit plane alone.
void StartPlacement(PositionGenerator& g, const CarrierBits& bits, std::string_view passphrase);
// Draws the next free pixel (four MORVA bytes, then linear probing with wrap to index 0) and marks it,
// or sets PositionOverflow = -1 and leaves the position where it was.
void NextPixelPosition(PositionGenerator& g);
void WriteDataByte(PositionGenerator& g, CarrierCanvas& canvas, uint8_t b);
uint8_t ReadDataByte(PositionGenerator& g, const CarrierCanvas& canvas);

// WriteDataByte for each byte in turn, with the same result in g and the canvas, up to and including
// the first byte after which PositionOverflow is -1; returns the number of bytes written. A whole run
// of positions is drawn before any pixel is written, so that the pixels' cache misses overlap; while
// runs remain that cannot run out of pixels, the Helper draws the next run meanwhile.
size_t WriteDataBytes(PositionGenerator& g, CarrierCanvas& canvas, std::span<const uint8_t> bytes);
// ReadDataByte for each byte in turn into out, with the same result in g, up to and including the first
// byte after which PositionOverflow is -1; returns the number of bytes read. The bits come from
// the canvas's low-bit plane, which the first call after StartPlacement pulls in one pass: the canvas
// must not change between StartPlacement and the last read.
size_t ReadDataBytes(PositionGenerator& g, const CarrierCanvas& canvas, std::span<uint8_t> out);
// The same from a low-bit plane, which the reader never needs the picture for.
size_t ReadDataBytes(PositionGenerator& g, const CarrierBits& bits, std::span<uint8_t> out);

// ReadDataByte for each byte of out in turn, and the canvas byte index of every bit it read, in order,
// appended to places.
void ReadDataBytesAt(PositionGenerator& g, const CarrierCanvas& canvas, std::span<uint8_t> out,
                     std::vector<size_t>& places);

// The capacity rule: L payload bytes fit when 8 (L + 2) <= 3 W H. (The stream really needs 8 (L + 3)
// bits and one more draw; the shortfall shows up as PositionOverflow.)
bool PayloadFits(int64_t l, int64_t w, int64_t h);
// The length the LengthHeader under passphrase gives on canvas, and whether a read would go on to walk
// it (not 0, and within the capacity rule).
int64_t PlainHeaderLength(const CarrierCanvas& canvas, std::string_view passphrase);
bool AnnouncesPayload(int64_t l, int64_t w, int64_t h);
// Makes the LengthHeader under passphrase announce no payload, changing samples by +1 or -1 (which way
// where both are possible: bit k of coins for the k-th change). When the length it gives fits, the
// fewest bits of its third byte are flipped that make it too large (or 0); where no third byte does
// (from about 44.6 megapixels, depending on the first two bytes), its bytes are made 0 one after
// another, as each byte's places follow from the bytes before it. Returns the 24 canvas bytes that then
// hold the header: changing any of them would move or change it.
std::vector<size_t> SilencePlainHeader(CarrierCanvas& canvas, std::string_view passphrase, uint64_t coins);
// The largest L that passes the capacity rule (0 when none does).
int64_t PayloadCapacity(int64_t w, int64_t h);
// The largest L whose stream really fits: the first draw, then one draw after every third of the
// 8 (L + 3) bits, all on distinct pixels; at most what the LengthHeader can describe (0 when none fits).
int64_t LargestFittingPayload(int64_t w, int64_t h);

// The carrier size from which a hide gives its placement a Helper. Below it the raster stays in the
// cache and the placement is cheap: a second thread, whose start and hand-overs can cost milliseconds
// in a virtual machine, then costs about as much as it saves.
constexpr int64_t kSecondCoreFromPixels = 4'000'000;

// The 24-bit LengthHeader cannot describe 2^24 bytes or more.
constexpr int64_t kMaxSealedPayload = (int64_t{1} << 24) - 1;

} // namespace quillmark
