// The erase: EraseDataFromImage.
#include "hiding/operations.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "hiding/cp1252.h"
#include "hiding/payload_limits.h"
#include "hiding/record.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "pictures/bmp.h"
#include "pictures/png.h"
#include "plain/placement.h"
#include "strong/costs.h"
#include "strong/jpeg_side_info.h"
#include "strong/strong_v2.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

#include "hiding/operation_steps.h"

namespace quillmark {

namespace {

using namespace steps;

// ---------------------------------------------------------------------------------------------------
// The erase's steps

// Replaces the low bit of every channel by a random one, with the progress bar and Escape; false when
// cancelled. Pixels go column by column; their bytes are changed a band of columns at a time, row by
// row, so that a column does not cost a cache miss a pixel. Which bit lands where is random either way,
// and a cancelled pass saves nothing, so only the progress and the checks keep the column order.
bool ScrambleLowBits(OperationContext& ctx, CarrierCanvas& canvas) {
    RandomSource& rnd = Random();
    const int64_t divisor = canvas.PixelCount() - 1;
    constexpr int32_t kBand = 32;
    for (int32_t x0 = 0; x0 < canvas.W && !ctx.ws.CancelRequested; x0 += kBand) {
        const int32_t x1 = std::min(canvas.W, x0 + kBand);
        const size_t bandBytes = static_cast<size_t>(x1 - x0) * 3;
        uint64_t bits = 0;
        int left = 0;
        for (int32_t y = 0; y < canvas.H; ++y) {
            uint8_t* px = canvas.At(x0, y);
            for (size_t i = 0; i < bandBytes; ++i) {
                if (left == 0) {
                    bits = rnd.Bits64();
                    left = 64;
                }
                px[i] = static_cast<uint8_t>((px[i] & 0xFE) | (bits & 1));
                bits >>= 1;
                --left;
            }
        }
        for (int32_t x = x0; x < x1 && !ctx.ws.CancelRequested; ++x) {
            for (int32_t y = 0; y < canvas.H; ++y) {
                // A single pixel has no divisor: show it as done.
                ctx.host.DrawProgressBar(divisor > 0 ? static_cast<float>(static_cast<double>(x + 1) * (y + 1) /
                                                                          static_cast<double>(divisor))
                                                     : 1.0f);
                ctx.host.DoEvents();
                if (ctx.ws.CancelRequested) break;
            }
        }
    }
    return !ctx.ws.CancelRequested;
}

// Decodes, scrambles and saves the carrier in place; the progress bar is clear when this returns.
Outcome EraseLowBits(OperationContext& ctx, const OpenedFile& carrier, const std::string& name) {
    auto failure = [&](const std::string& description) {
        return Tell(ctx, "Failed erasing data from " + name + kCrLf + kCrLf + description, MsgIcon::Critical,
                    Outcome::Failed);
    };
    ctx.ws.CancelRequested = false;
    const ProgressRun progress(ctx.host);
    CarrierCanvas canvas;
    std::string error;
    if (!DecodeCarrierBusy(ctx, carrier, canvas, error)) return failure(error);
    if (!ScrambleLowBits(ctx, canvas))
        return Tell(ctx, "Erasing data from image cancelled by user." + ctx.ws.DoubleCrLf + "No data was removed.",
                    MsgIcon::Exclamation, Outcome::Refused);
    ctx.host.DrawProgressBar(0);
    if (!SaveCanvas(ctx, canvas, carrier, true, error)) return failure(error);
    ctx.ws.TextChanged = false;
    return Outcome::Done;
}

} // namespace

Outcome EraseDataFromImage(OperationContext& ctx) {
    Workspace& ws = ctx.ws;
    const std::string name = EscapeControls(GetFileName(ws.CarrierPath));
    const auto noCarrier = [&] {
        return Tell(ctx,
                    "Cannot erase data from " + std::string(kQuote) + name + kQuote + ws.DoubleCrLf +
                        "This file is no data carrier image.",
                    MsgIcon::Critical, Outcome::Refused);
    };
    const std::string extension = GetExtension(ws.CarrierPath);
    if (extension != "bmp" && extension != "png") return noCarrier();
    // Opened once with write access: the erase writes through this descriptor, never the name again.
    const std::unique_ptr<OpenedFile> carrier = ctx.files.OpenCarrier(ws.CarrierPath, true);
    if (!CarriedInPlace(carrier->Path(), *carrier)) return noCarrier();
    if (RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReadOnlyReason(*carrier))) return Outcome::Refused;
    std::string busy;
    if (!ctx.files.LockOpened(*carrier, true, busy) && RefuseReadOnly(ctx, ws.CarrierPath, busy))
        return Outcome::Refused;
    const Outcome erased = EraseLowBits(ctx, *carrier, name);
    if (erased == Outcome::Done)
        ctx.host.MessageBox("Erasing data from " + std::string(kQuote) + name + kQuote + " completed.", MsgButtons::OK,
                            MsgIcon::Information);
    return erased;
}

} // namespace quillmark
