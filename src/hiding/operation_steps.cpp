/*
 * Shared steps of the operations. Message helpers end a step with the outcome they are given. Text
 * is converted to Windows-1252 before it is hidden. Decoding records the carrier's width and
 * height in the workspace. Key derivation and the reading of a sealed payload run through the
 * host, with cancel and progress. The changed canvas is saved as PNG or bitmap to an opened file,
 * and the file names and paths of a conversion's twin are built here.
 */
#include "hiding/operation_steps.h"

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

namespace quillmark::steps {

std::string Answer(int a) {
    return std::to_string(a);
}

Outcome Tell(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome) {
    ctx.host.MessageBox(text, MsgButtons::OK, icon);
    return outcome;
}

Outcome TellAndClearProgress(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome) {
    ctx.host.MessageBox(text, MsgButtons::OK, icon);
    ctx.host.DrawProgressBar(0);
    return outcome;
}

// On the first character outside Windows-1252, shows a message naming what held it and returns
// false, leaving bytes untouched; bytes is replaced only on success.
bool ToHiddenBytes(OperationContext& ctx, const std::string& utf8, const std::string& what, std::string& bytes) {
    Cp1252Result r = Utf8ToCp1252(utf8);
    if (r.bad) {
        ctx.host.MessageBox(what + " contains the character " + DescribeCharacter(*r.bad) +
                                ", which cannot be stored: only the characters of the Windows-1252 set can." +
                                ctx.ws.DoubleCrLf + "Please remove or replace it and try again.",
                            MsgButtons::OK, MsgIcon::Exclamation);
        return false;
    }
    bytes = std::move(r.bytes);
    return true;
}

// The workspace's width and height change only on a successful decode; a failed one leaves the
// previous figures.
bool DecodeCarrier(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error) {
    if (!ctx.images.DecodeOpened(carrier, canvas, error)) return false;
    ctx.ws.CarrierWidth = static_cast<float>(canvas.W);
    ctx.ws.CarrierHeight = static_cast<float>(canvas.H);
    return true;
}

bool DecodeCarrierBusy(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error) {
    const Hourglass busy(ctx.host);
    return DecodeCarrier(ctx, carrier, canvas, error);
}

bool DecodeCarrierBits(OperationContext& ctx, const OpenedFile& carrier, CarrierBits& bits, std::string& error) {
    const Hourglass busy(ctx.host);
    if (!ctx.images.DecodeOpenedBits(carrier, bits, error)) return false;
    ctx.ws.CarrierWidth = static_cast<float>(bits.W);
    ctx.ws.CarrierHeight = static_cast<float>(bits.H);
    return true;
}

std::string DescribeException(const std::exception& e) {
    // An allocation failure gets a fixed description; any other exception is told by its what()
    // text.
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Not enough memory";
    return e.what();
}

// clear() alone keeps the buffer's capacity; shrink_to_fit then asks for it to be freed.
void Release(std::string& s) {
    s.clear();
    s.shrink_to_fit();
}

// The derivation works on copies owned through a shared pointer, so that a run the user cancelled
// may go on with them alive; the passphrase copy is wiped when the last owner lets go.
bool DeriveStrongKeysAside(OperationContext& ctx, std::string_view passphrase, const StrongSalt& salt,
                           StrongKeys& keys) {
    struct Derivation {
        std::string passphrase;
        StrongSalt salt{};
        StrongKeys keys;
        ~Derivation() { WipeSecret(passphrase); }
    };
    auto d = std::make_shared<Derivation>();
    d->passphrase.assign(passphrase);
    d->salt = salt;
    ctx.ws.CancelRequested = false;
    // False when the host reports the run did not end (cancelled); keys is then left untouched and
    // is copied out only on success.
    if (!ctx.host.RunAside([d] { DeriveStrongKeys(d->passphrase, d->salt, d->keys); })) return false;
    keys.Bytes = d->keys.Bytes;
    return true;
}

Found ReadSealedPayload(OperationContext& ctx, const CarrierBits& bits, std::string_view key, std::string& sealed) {
    PositionGenerator g;
    StartPlacement(g, bits, key);
    uint8_t h[3];
    for (uint8_t& b : h)
        ReadDataBytes(g, bits, std::span(&b, 1)); // one at a time: an overflow here does not stop the header
    // The header is a little-endian 24-bit length: bytes 0x10, 0x27, 0x00 give 16 + 256 × 39 =
    // 10000.
    const int64_t l = h[0] + 256 * h[1] + 65536 * h[2];
    if (!AnnouncesPayload(l, bits.W, bits.H)) return Found::NoData;
    ctx.ws.CancelRequested = false;
    ctx.host.DrawProgressBar(0);
    // Cleared once the header passed, so the body starts with no overflow recorded from the
    // header's reads.
    g.PositionOverflow = 0;
    sealed.assign(static_cast<size_t>(l), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
    // A step of 1 byte between progress checks, where the hide uses 10.
    switch (RunWithProgress(ctx, g, l, 1,
                            [&](int64_t at, size_t n) { return ReadDataBytes(g, bits, std::span(bytes + at, n)); })) {
    case RunEnd::Overflow:
        return Found::Overflow;
    case RunEnd::Cancelled:
        return Found::Cancelled;
    case RunEnd::Done:
        break;
    }
    return Found::Payload;
}

bool SaveCanvas(OperationContext& ctx, const CarrierCanvas& canvas, const OpenedFile& target, bool inPlace,
                std::string& error, std::shared_ptr<SecondCore> core) {
    const Hourglass busy(ctx.host);
    try {
        // The format follows the target's extension: "png" gives a PNG, any other a bitmap, and
        // only the bitmap encoder is given the second core.
        const bool png = GetExtension(target.Path()) == "png";
        const FileSystem::Producer produce = [&](const FileSystem::ChunkWriter& write) {
            if (png)
                EncodePngInPieces(canvas, write);
            else
                EncodeBitmapInPieces(canvas, write, core.get());
            // The producer's hold on the second core is let go as soon as the picture is encoded.
            core.reset();
        };
        return inPlace ? ctx.files.OverwriteOpened(target, produce, error)
                       : ctx.files.ReplaceOpened(target, produce, error);
    } catch (const std::exception& e) {
        error = DescribeException(e);
        return false;
    }
}

std::string Quoted(std::string_view name) {
    std::string out(kQuote);
    out += EscapeControls(name);
    out += kQuote;
    return out;
}

std::string NamedFailure(const std::string& path, const std::string& error) {
    return Quoted(GetFileName(path)) + ": " + error;
}

Outcome LoadFailure(OperationContext& ctx, const std::string& description) {
    return Tell(ctx, "Failed loading the source image." + std::string(kCrLf) + kCrLf + description, MsgIcon::Critical,
                Outcome::Failed);
}

std::string FolderBeside(const std::string& path) {
    // A file directly under the root, such as "/a.bmp", gives "/"; every other path goes to
    // GetFolder.
    if (!path.empty() && path[0] == '/' && path.find('/', 1) == std::string::npos) return std::string(1, '/');
    return GetFolder(path);
}

std::string TwinName(const Workspace& ws) {
    const std::string base = RemoveExtension(GetFileName(ws.CarrierPath));
    if (!ws.SaveAsPng) return base + ".bmp";
    // "photo.jpg" gives "photo.png", and "pic.png" gives "pic-rgb.png" so that the twin never
    // takes the PNG source's own name; without SaveAsPng it is "photo.bmp".
    return base + (GetExtension(ws.CarrierPath) == "png" ? "-rgb.png" : ".png");
}

std::string TwinPath(const Workspace& ws) {
    return FolderBeside(ws.CarrierPath) + TwinName(ws);
}

// True when there is a reason, after showing it; an empty reason shows nothing and returns false,
// so callers can write return !RefuseReadOnly(...).
bool RefuseReadOnly(OperationContext& ctx, const std::string& path, const std::string& reason) {
    if (reason.empty()) return false;
    ctx.host.MessageBox(Quoted(GetFileName(path)) + " cannot be changed." + ctx.ws.DoubleCrLf + reason, MsgButtons::OK,
                        MsgIcon::Exclamation);
    return true;
}

} // namespace quillmark::steps
