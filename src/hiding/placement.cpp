#include "hiding/placement.h"

#include <algorithm>

namespace quillmark {

void StartPlacement(PositionGenerator& g, const CarrierCanvas& canvas, std::string_view passphrase) {
    g.ChannelIndex = 0;
    MorvaKeyPositions(*g.Stream, passphrase);
    g.W = canvas.W;
    g.H = canvas.H;
    g.LastPixelIndex = canvas.PixelCount() - 1;
    g.UsedPixels.Reset(canvas.PixelCount());
    g.CurrentX = g.CurrentY = 0;
    g.PositionOverflow = 0;
    g.DrawnCount = g.DrawnUsed = 0;
    NextPixelPosition(g);
}

namespace {

// The pixel index a draw names before any probing: four MORVA bytes, x from the first two.
int64_t DrawIndex(PositionGenerator& g) {
    MorvaStream& s = *g.Stream;
    const uint32_t s1 = MorvaDraw(s), s2 = MorvaDraw(s);
    const uint32_t x = (256 * s1 + s2 + 1) % static_cast<uint32_t>(g.W);
    const uint32_t s3 = MorvaDraw(s), s4 = MorvaDraw(s);
    const uint32_t y = (256 * s3 + s4 + 1) % static_cast<uint32_t>(g.H);
    return x + static_cast<int64_t>(g.W) * y;
}

// Makes the draws the coming byte needs: one after every third bit, (ChannelIndex + 8) / 3 of them.
void DrawAhead(PositionGenerator& g, const CarrierCanvas& canvas) {
    g.DrawnCount = (g.ChannelIndex + 8) / 3;
    g.DrawnUsed = 0;
    for (int d = 0; d < g.DrawnCount; ++d) {
        const int64_t i = DrawIndex(g);
        g.Drawn[d] = i;
        __builtin_prefetch(canvas.Rgb.data() + i * 3);
        g.UsedPixels.Prefetch(i);
    }
}

} // namespace

void NextPixelPosition(PositionGenerator& g) {
    const int64_t i = g.DrawnUsed < g.DrawnCount ? g.Drawn[g.DrawnUsed++] : DrawIndex(g);
    int64_t j = i;
    if (g.UsedPixels.Taken(i)) {
        j = g.UsedPixels.FindFreeFrom(i);
        if (j < 0) j = g.UsedPixels.FindFreeFrom(0); // nothing from i up, so this finds one below i or none
        if (j < 0) {
            g.PositionOverflow = -1;
            return;
        }
    }
    g.UsedPixels.Take(j);
    g.CurrentY = static_cast<int32_t>(j / g.W);
    g.CurrentX = static_cast<int32_t>(j - static_cast<int64_t>(g.W) * g.CurrentY);
}

void WriteDataByte(PositionGenerator& g, CarrierCanvas& canvas, uint8_t b) {
    DrawAhead(g, canvas);
    for (int k = 0; k < 8; ++k) {
        const uint8_t bit = (b >> k) & 1;
        uint8_t* px = canvas.At(g.CurrentX, g.CurrentY);
        switch (g.ChannelIndex) {
        case 0:
            g.PixelR = static_cast<uint8_t>((px[0] & 0xFE) | bit);
            g.PixelG = px[1];
            g.PixelB = px[2];
            break;
        case 1:
            g.PixelG = static_cast<uint8_t>((g.PixelG & 0xFE) | bit);
            break;
        default:
            g.PixelB = static_cast<uint8_t>((g.PixelB & 0xFE) | bit);
            break;
        }
        // Written back after every bit, so the canvas is always current.
        px[0] = g.PixelR;
        px[1] = g.PixelG;
        px[2] = g.PixelB;
        if (++g.ChannelIndex > 2) {
            g.ChannelIndex = 0;
            NextPixelPosition(g);
        }
    }
    g.DrawnCount = 0;
    MorvaSetPositionFeedback(*g.Stream, b);
}

uint8_t ReadDataByte(PositionGenerator& g, const CarrierCanvas& canvas) {
    DrawAhead(g, canvas);
    uint8_t result = 0;
    for (int k = 0; k < 8; ++k) {
        const uint8_t* px = canvas.At(g.CurrentX, g.CurrentY);
        result |= static_cast<uint8_t>((px[g.ChannelIndex] & 1) << k);
        if (++g.ChannelIndex > 2) {
            g.ChannelIndex = 0;
            NextPixelPosition(g);
        }
    }
    g.DrawnCount = 0;
    MorvaSetPositionFeedback(*g.Stream, result);
    return result;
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
