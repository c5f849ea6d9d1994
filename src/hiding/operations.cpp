#include "hiding/operations.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "hiding/bmp.h"
#include "hiding/costs.h"
#include "hiding/cp1252.h"
#include "hiding/jpeg_side_info.h"
#include "hiding/payload_limits.h"
#include "hiding/placement.h"
#include "hiding/png.h"
#include "hiding/record.h"
#include "hiding/strong_v2.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

namespace quillmark {

namespace {

constexpr const char* kQuote = "\"";
constexpr const char* kCrLf = "\r\n";
// Payload bytes placed in one call: enough for the placement to overlap its cache misses, few enough
// that Escape is answered within milliseconds.
constexpr int64_t kPlacementRun = 65536;

std::string Answer(int a) {
    return std::to_string(a);
}

// The hourglass for as long as this lives, turned off again whichever way the step ends (before the
// message that reports a failure, which comes after the step).
class Hourglass {
public:
    explicit Hourglass(OperationHost& host) : host_(host) { host_.SetHourglass(true); }
    ~Hourglass() { host_.SetHourglass(false); }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;

private:
    OperationHost& host_;
};

// A run that shows progress: the bar is cleared when it starts and again when it ends, whichever way.
class ProgressRun {
public:
    explicit ProgressRun(OperationHost& host) : host_(host) { host_.DrawProgressBar(0); }
    ~ProgressRun() { host_.DrawProgressBar(0); }
    ProgressRun(const ProgressRun&) = delete;
    ProgressRun& operator=(const ProgressRun&) = delete;

private:
    OperationHost& host_;
};

// A message with an OK button, ending the operation with outcome.
Outcome Tell(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome) {
    ctx.host.MessageBox(text, MsgButtons::OK, icon);
    return outcome;
}

// The same for a run that drew on the progress bar: it is cleared once the message is read.
Outcome TellAndClearProgress(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome) {
    ctx.host.MessageBox(text, MsgButtons::OK, icon);
    ctx.host.DrawProgressBar(0);
    return outcome;
}

// Refuses what Windows-1252 cannot hold instead of hiding '?' in its place.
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

// Decodes the carrier the run opened and records its size in the Workspace.
bool DecodeCarrier(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error) {
    if (!ctx.images.DecodeOpened(carrier, canvas, error)) return false;
    ctx.ws.CarrierWidth = static_cast<float>(canvas.W);
    ctx.ws.CarrierHeight = static_cast<float>(canvas.H);
    return true;
}

// The same under the hourglass.
bool DecodeCarrierBusy(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error) {
    const Hourglass busy(ctx.host);
    return DecodeCarrier(ctx, carrier, canvas, error);
}

// The same for a read, which needs only the low bits, under the hourglass.
bool DecodeCarrierBits(OperationContext& ctx, const OpenedFile& carrier, CarrierBits& bits, std::string& error) {
    const Hourglass busy(ctx.host);
    if (!ctx.images.DecodeOpenedBits(carrier, bits, error)) return false;
    ctx.ws.CarrierWidth = static_cast<float>(bits.W);
    ctx.ws.CarrierHeight = static_cast<float>(bits.H);
    return true;
}

std::string DescribeException(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Not enough memory";
    return e.what();
}

// Wipes a passphrase or key when the run ends, whichever way it ends.
struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { WipeSecret(secret); }
};

// Gives a large string's memory back at once.
void Release(std::string& s) {
    s.clear();
    s.shrink_to_fit();
}

StrongSalt CarrierSalt(const CarrierCanvas& canvas) {
    return StrongCarrierSalt(canvas.W, canvas.H, canvas.Bgr);
}

// The strong keys, derived through the host's RunAside; false when the user cancelled. The work owns
// copies of the passphrase, the salt and the keys, so one cancelled and still running touches nothing
// of this run; its copies are wiped when it ends.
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
    if (!ctx.host.RunAside([d] { DeriveStrongKeys(d->passphrase, d->salt, d->keys); })) return false;
    keys.Bytes = d->keys.Bytes;
    return true;
}

// The strong form's salt, drawn afresh for every hide, the keys derived with it, and the record, kept
// until the frame is coded in case it is sealed again.
struct StrongHide {
    StrongSalt salt{};
    StrongKeys keys;
    std::string record;
    ~StrongHide() { WipeSecret(record); }
};

// Seals the record in the form the Workspace asks for into sealed; false when the user cancelled. The
// strong form draws its salt from the system's generator, derives its keys into strong, and draws a
// salt block with which the frame fits capacity when any does.
bool SealRecord(OperationContext& ctx, const std::string& record, const std::string& key, int64_t capacity,
                StrongHide& strong, std::string& sealed) {
    if (!ctx.ws.StrongProtection) {
        sealed = SealPayload(record);
        return true;
    }
    RandomSource& rnd = Random();
    for (uint8_t& b : strong.salt)
        b = static_cast<uint8_t>(rnd.Below(256));
    if (!DeriveStrongKeysAside(ctx, key, strong.salt, strong.keys)) return false;
    sealed = StrongSealPayload(record, strong.keys, static_cast<size_t>(capacity));
    strong.record = record;
    return true;
}

enum class RunEnd { Done, Overflow, Cancelled };

// The payload's l bytes, placed or read by step(offset, count) a run at a time (step stops after the
// byte that ran out of pixels and returns the bytes it did); the host hears of every byte as if they had
// been handled one by one: the bar's fraction, DoEvents for every eventsEvery-th byte, then Escape.
template <class Step>
RunEnd RunWithProgress(OperationContext& ctx, const PositionGenerator& g, int64_t l, int64_t eventsEvery, Step step) {
    for (int64_t k = 1; k <= l;) {
        const auto done = static_cast<int64_t>(step(k - 1, static_cast<size_t>(std::min(kPlacementRun, l - k + 1))));
        for (const int64_t end = k + done; k < end; ++k) {
            if (k == end - 1 && g.PositionOverflow == -1) return RunEnd::Overflow;
            ctx.host.DrawProgressBar(static_cast<float>(k) / static_cast<float>(l));
            if (k % eventsEvery == 0) ctx.host.DoEvents();
            if (ctx.ws.CancelRequested) return RunEnd::Cancelled;
        }
    }
    return RunEnd::Done;
}

// Places the length header and the sealed payload under key, with the progress bar and Escape of the
// hide (DoEvents every 10 bytes).
RunEnd PlaceSealedPayload(OperationContext& ctx, CarrierCanvas& canvas, std::string_view key, const std::string& sealed,
                          std::shared_ptr<SecondCore> helper) {
    PositionGenerator g;
    StartPlacement(g, canvas, key);
    g.Helper = std::move(helper);
    ctx.ws.CancelRequested = false;
    const auto l = static_cast<int64_t>(sealed.size());
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, canvas, static_cast<uint8_t>(l >> (8 * k)));
    ctx.host.DrawProgressBar(0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.data());
    return RunWithProgress(ctx, g, l, 10,
                           [&](int64_t at, size_t n) { return WriteDataBytes(g, canvas, std::span(bytes + at, n)); });
}

enum class Found { Payload, NoData, Overflow, Cancelled };

// Walks the pixel order under key and collects the sealed payload the header announces, with the
// progress bar and Escape of the read (DoEvents every byte).
Found ReadSealedPayload(OperationContext& ctx, const CarrierBits& bits, std::string_view key, std::string& sealed) {
    PositionGenerator g;
    StartPlacement(g, bits, key);
    uint8_t h[3];
    for (uint8_t& b : h)
        ReadDataBytes(g, bits, std::span(&b, 1)); // one at a time: an overflow here does not stop the header
    const int64_t l = h[0] + 256 * h[1] + 65536 * h[2];
    if (!AnnouncesPayload(l, bits.W, bits.H)) return Found::NoData;
    ctx.ws.CancelRequested = false;
    ctx.host.DrawProgressBar(0);
    g.PositionOverflow = 0;
    sealed.assign(static_cast<size_t>(l), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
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

// The plain form's attempt on a payload found: the decoder's error, if it met one.
std::optional<He3Error> OpenPlainForm(OperationContext& ctx, const std::string& sealed, std::string& record) {
    ctx.host.DrawProgressBar(0);
    const Hourglass busy(ctx.host);
    try {
        record = UnsealPayload(sealed);
    } catch (const He3Error& e) {
        return e;
    }
    return std::nullopt;
}

// Both strong versions' keys, one after the other, and the carrier's low bits. A reader cannot tell the
// versions apart before it has the keys; the second version's are derived first (a hide writes it), and
// the first version's only when its frame does not open, so that a read never holds more than one
// derivation's memory besides the picture. The first version's salt covers every pixel, so it needs
// the whole picture: it is computed on a thread of its own beside the second derivation, and the picture
// let go then; its low bits are taken from the same decode, so that salt and bits cannot come from two
// versions of the file.
struct StrongRead {
    std::string passphrase;
    StrongSalt salt1{}, salt2{};
    StrongKeys keys1, keys2;
    CarrierCanvas canvas;
    CarrierBits bits;
    std::string frame2;
    ~StrongRead() {
        WipeSecret(passphrase);
        WipeSecret(frame2);
    }
    // The second version's salt, keys and frame; the first version's salt meanwhile.
    void RunSecond() {
        salt2 = ReadV2Salt(bits);
        std::exception_ptr failed;
        std::thread first([this, &failed] {
            try {
                salt1 = CarrierSalt(canvas);
            } catch (...) {
                failed = std::current_exception();
            }
            canvas = CarrierCanvas();
        });
        try {
            DeriveStrongKeys(passphrase, salt2, keys2);
            frame2 = ReadV2Frame(bits, keys2);
        } catch (...) {
            first.join();
            throw;
        }
        first.join();
        if (failed) std::rethrow_exception(failed);
    }
    void RunFirst() { DeriveStrongKeys(passphrase, salt1, keys1); }
};

// Runs one step of a strong read aside; false when the user cancelled it.
bool RunStrongStep(OperationContext& ctx, const std::shared_ptr<StrongRead>& run, void (StrongRead::*step)()) {
    ctx.ws.CancelRequested = false;
    return ctx.host.RunAside([run, step] { ((*run).*step)(); });
}

// A strong frame opened with keys; false when the tag or the container fails.
bool OpenStrongFrame(const std::string& sealed, const StrongKeys& keys, std::string& record) {
    try {
        std::string opened = StrongUnsealPayload(sealed, keys);
        if (UnsealStatus == 0) {
            record = std::move(opened);
            return true;
        }
    } catch (const He3Error&) {
        // a container that passed the tag yet does not decode: a failed read like the others
    }
    return false;
}

// The strong form's attempt after the plain one failed: true with the whole record, the second
// version's before the first's (a hide writes the second). A failure leaves UnsealStatus as the plain
// attempt set it; cancelled tells an Escape from a failure.
bool ReadStrongForm(OperationContext& ctx, const OpenedFile& carrier, const std::string& passphrase,
                    std::string& record, bool& cancelled) {
    const int16_t plainStatus = UnsealStatus;
    const auto run = std::make_shared<StrongRead>();
    {
        const Hourglass busy(ctx.host);
        std::string error;
        if (!DecodeCarrier(ctx, carrier, run->canvas, error)) return false;
        PullLowBits(run->canvas, run->bits);
    }
    run->passphrase = passphrase;
    cancelled = !RunStrongStep(ctx, run, &StrongRead::RunSecond);
    if (cancelled) return false;
    if (!run->frame2.empty() && OpenStrongFrame(run->frame2, run->keys2, record)) return true;
    cancelled = !RunStrongStep(ctx, run, &StrongRead::RunFirst);
    if (cancelled) return false;
    std::string sealed;
    const Found found = ReadSealedPayload(ctx, run->bits, run->keys1.PositionKey(), sealed);
    cancelled = found == Found::Cancelled;
    if (found == Found::Payload && OpenStrongFrame(sealed, run->keys1, record)) return true;
    ctx.host.DrawProgressBar(0); // the plain form's report may not clear it
    UnsealStatus = plainStatus;
    return false;
}

// Replaces the carrier (hide) or overwrites its bytes where they lie (erase), under the hourglass.
// With core, the file's pieces are made there while the ones before are written; the core is let go
// once they are all out, before the file is flushed.
bool SaveCanvas(OperationContext& ctx, const CarrierCanvas& canvas, const OpenedFile& target, bool inPlace,
                std::string& error, std::shared_ptr<SecondCore> core = nullptr) {
    const Hourglass busy(ctx.host);
    try {
        const bool png = GetExtension(target.Path()) == "png";
        const FileSystem::Producer produce = [&](const FileSystem::ChunkWriter& write) {
            if (png)
                EncodePngInPieces(canvas, write);
            else
                EncodeBitmapInPieces(canvas, write, core.get());
            core.reset();
        };
        return inPlace ? ctx.files.OverwriteOpened(target, produce, error)
                       : ctx.files.ReplaceOpened(target, produce, error);
    } catch (const std::exception& e) {
        error = DescribeException(e);
        return false;
    }
}

// A file name between quotes, as messages show it.
std::string Quoted(std::string_view name) {
    std::string out(kQuote);
    out += EscapeControls(name);
    out += kQuote;
    return out;
}

// A decoding failure names the picture: the fixed message does not.
std::string NamedFailure(const std::string& path, const std::string& error) {
    return Quoted(GetFileName(path)) + ": " + error;
}

Outcome LoadFailure(OperationContext& ctx, const std::string& description) {
    return Tell(ctx, "Failed loading the source image." + std::string(kCrLf) + kCrLf + description, MsgIcon::Critical,
                Outcome::Failed);
}

// The folder files beside path go to; a path in the root folder has "/" although GetFolder gives "".
std::string FolderBeside(const std::string& path) {
    std::string folder = GetFolder(path);
    if (folder.empty() && !path.empty() && path[0] == '/') folder = "/";
    return folder;
}

// The twin a conversion saves beside the carrier, in the form the Workspace asks for; a PNG that is
// converted to a PNG takes another name than its own.
std::string TwinName(const Workspace& ws) {
    const std::string base = RemoveExtension(GetFileName(ws.CarrierPath));
    if (!ws.SaveAsPng) return base + ".bmp";
    return base + (GetExtension(ws.CarrierPath) == "png" ? "-rgb.png" : ".png");
}
std::string TwinPath(const Workspace& ws) {
    return FolderBeside(ws.CarrierPath) + TwinName(ws);
}

// Refuses a carrier that cannot be changed, by the rule the window uses to show it read-only.
bool RefuseReadOnly(OperationContext& ctx, const std::string& path, const std::string& reason) {
    if (reason.empty()) return false;
    ctx.host.MessageBox(Quoted(GetFileName(path)) + " cannot be changed." + ctx.ws.DoubleCrLf + reason, MsgButtons::OK,
                        MsgIcon::Exclamation);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The hide's steps

// What the hide stores, as Windows-1252 bytes; key is wiped by the caller.
struct HideInputs {
    std::string text, name, key;
};

// Where the hide saves: a carrier that is not carried in place is converted to a twin beside it.
struct HideTarget {
    bool converted = false;
    bool deleteSource = false;
    std::string sourcePath, outputPath;
    // Opened once, when the hide starts: every later fact, the decoding and the replacement go to these
    // files, never to their names again. The twin is the bitmap or PNG a conversion saves.
    std::unique_ptr<OpenedFile> carrier, twin;
};

// Everything that is hidden as text must fit Windows-1252; refused before any question.
bool TakeHideInputs(OperationContext& ctx, HideInputs& in) {
    const std::string text = ctx.host.MainText();
    if (text.find('\0') != std::string::npos) {
        // The record has no lengths: the reader ends the text at its first NUL, and what follows would
        // pass for the attached file.
        ctx.host.MessageBox("The text contains a NUL character (code 0), which cannot be hidden: the hidden text "
                            "ends at its first NUL." +
                                ctx.ws.DoubleCrLf + "Please remove it and try again.",
                            MsgButtons::OK, MsgIcon::Exclamation);
        return false;
    }
    if (!ToHiddenBytes(ctx, ToRecordLineBreaks(text), "The text", in.text)) return false;
    const std::string& attached = ctx.ws.AttachedPath;
    // An empty file stores no name, so its name need not fit (it takes the "no information" path).
    std::string ignored;
    if (!attached.empty() && ctx.files.FileLength(attached, ignored) != int64_t{0}) {
        const std::string name = GetFileName(attached);
        if (!ToHiddenBytes(ctx, name, "The name of the attached file " + Quoted(name), in.name)) return false;
    }
    return ToHiddenBytes(ctx, ctx.ws.Passphrase, "The passphrase", in.key);
}

// Refuses a carrier that cannot be changed or that another run holds, opens the place of a conversion's
// twin beside it, and asks whether the source of a conversion goes.
bool AskAboutCarrier(OperationContext& ctx, HideTarget& t) {
    Workspace& ws = ctx.ws;
    t.carrier = ctx.files.OpenCarrier(ws.CarrierPath, false);
    if (RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReadOnlyReason(*t.carrier))) return false;
    std::string busy;
    if (!ctx.files.LockOpened(*t.carrier, true, busy)) return !RefuseReadOnly(ctx, ws.CarrierPath, busy);
    t.converted = !CarriedInPlace(t.carrier->Path(), *t.carrier);
    if (!t.converted) return !RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReplaceProblem(*t.carrier));
    // The twin's place is taken now, in the folder opened with the carrier.
    t.twin = ctx.files.OpenCarrierIn(*ctx.files.FolderOfOpened(*t.carrier, FolderBeside(ws.CarrierPath)), TwinName(ws));
    if (!ctx.files.LockOpened(*t.twin, true, busy)) return !RefuseReadOnly(ctx, TwinPath(ws), busy);
    if (!ws.SaveAsPng && PngHasTransparency(*t.carrier))
        ctx.host.MessageBox(Quoted(GetFileName(ws.CarrierPath)) +
                                " has transparent parts, which a bitmap cannot keep: there they will show the colour "
                                "stored for them. Save converted pictures as PNG to keep them.",
                            MsgButtons::OK, MsgIcon::Information);
    const int a =
        ctx.host.Ask(Question::DeleteOriginal,
                     std::string(ws.SaveAsPng ? "The data will be saved as PNG picture named "
                                              : "The data will be saved as bitmap named ") +
                         Quoted(GetFileName(TwinPath(ws))) + "." + ws.DoubleCrLf +
                         "Dou you want to delete the original file " + Quoted(GetFileName(ws.CarrierPath)) + "?",
                     MsgButtons::YesNoCancel, MsgIcon::Question);
    ws.LastAnswer = Answer(a);
    t.deleteSource = a == kAnswerYes;
    return a != kAnswerCancel;
}

// The file the hide saves; a conversion that would overwrite a file asks first.
bool ChooseOutputPath(OperationContext& ctx, HideTarget& t) {
    Workspace& ws = ctx.ws;
    t.outputPath = ws.CarrierPath;
    if (!t.converted) return true;
    t.sourcePath = ws.CarrierPath;
    // The extension is cut from the file name only: a point in a folder name is not one.
    t.outputPath = TwinPath(ws);
    if (ctx.files.ExamineOpened(*t.twin).kind == EntryKind::Missing) return true;
    // An existing twin is replaced only where the carrier itself would be.
    std::string problem = ctx.files.OpenedReplaceProblem(*t.twin);
    if (problem.empty()) problem = ctx.files.OpenedReadOnlyReason(*t.twin);
    if (RefuseReadOnly(ctx, t.outputPath, problem)) return false;
    const int a =
        ctx.host.Ask(Question::OverwriteCopy,
                     Quoted(GetFileName(t.outputPath)) + " already exists. Quillmark will overwrite this file.",
                     MsgButtons::OKCancel, MsgIcon::Information);
    ws.LastAnswer = Answer(a);
    return a != kAnswerCancel;
}

enum class RecordMade { Done, Unreadable, TooLarge };

// The record to hide, the attached file read straight onto it (made large enough first: no second copy
// of the file). Runs under the hourglass, which the "no information" message is shown under too.
RecordMade MakeRecord(OperationContext& ctx, const HideInputs& in, int64_t capacity, std::string& record,
                      std::string& error) {
    const std::string& attached = ctx.ws.AttachedPath;
    if (attached.empty()) {
        record = RecordWithoutFile(in.text);
        return RecordMade::Done;
    }
    const std::optional<int64_t> length = ctx.files.FileLength(attached, error);
    if (!length) return RecordMade::Unreadable;
    if (*length == 0) {
        ctx.host.MessageBox(Quoted(GetFileName(attached)) +
                                " doesn't contain any information and will not be inserted.",
                            MsgButtons::OK, MsgIcon::Information);
        record = RecordWithoutFile(in.text);
        return RecordMade::Done;
    }
    record = RecordHead(in.text, in.name);
    // Huffman coding takes at least one bit a byte: a file beyond eight bytes per byte of capacity cannot
    // fit, so it is not even read.
    const int64_t recordSize = static_cast<int64_t>(record.size()) + *length;
    if (recordSize / 8 > capacity) return RecordMade::TooLarge;
    record.reserve(static_cast<size_t>(recordSize));
    return ctx.files.AppendWholeFile(attached, record, error) ? RecordMade::Done : RecordMade::Unreadable;
}

Outcome TooSmall(OperationContext& ctx) {
    return Tell(ctx,
                "Image too small to store all data." + std::string(kCrLf) +
                    "Please select a larger image or decrease the amount of data to save.",
                MsgIcon::Critical, Outcome::Refused);
}

// Tells the host that size bytes (sealed) exceed what the picture hides with little risk in the form
// used.
void WarnIfDetectable(OperationContext& ctx, int64_t size, int64_t lowRisk, bool strong) {
    if (!ctx.host.WantsDetectabilityWarning()) return;
    std::string text = "The hidden data takes " + FormatNumber(static_cast<double>(size)) +
                       " bytes, more than this picture hides with little risk of being detected in the " +
                       (strong ? "strong" : "plain") + " form (about " + FormatNumber(static_cast<double>(lowRisk)) +
                       " bytes). ";
    text += strong ? "Steganalysis may tell it from a clean photo. Hide less, or use a larger photo with "
                     "plenty of fine detail (not a screenshot or flat graphics)."
                   : "The plain form is found by standard steganalysis at far smaller sizes than the strong "
                     "form, which hides much more unseen.";
    ctx.host.WarnDetectable(text);
}

// The capacity the record is checked against before it is sealed: the form's largest sealed payload.
int64_t SealedCapacity(OperationContext& ctx, const CarrierCanvas& canvas) {
    return ctx.ws.StrongProtection ? V2FrameCapacity(canvas.W, canvas.H) : PayloadCapacity(canvas.W, canvas.H);
}

// The sealed record, checked against what the carrier can hold; otherwise the outcome the hide stops
// with, its message shown. Every failure here leaves the files alone.
std::optional<Outcome> SealHiddenData(OperationContext& ctx, const CarrierCanvas& canvas, HideInputs& in,
                                      StrongHide& strong, std::string& sealed) {
    Workspace& ws = ctx.ws;
    RecordMade made = RecordMade::Done;
    std::string error;
    bool cancelled = false;
    {
        const Hourglass busy(ctx.host);
        try {
            std::string record;
            const int64_t capacity = SealedCapacity(ctx, canvas);
            made = MakeRecord(ctx, in, capacity, record, error);
            if (made == RecordMade::Done) cancelled = !SealRecord(ctx, record, in.key, capacity, strong, sealed);
        } catch (const std::exception& e) {
            made = RecordMade::Unreadable;
            error = DescribeException(e);
        }
    }
    if (cancelled)
        return TellAndClearProgress(ctx, "Saving data in image aborted by user.", MsgIcon::Information,
                                    Outcome::Refused);
    if (made == RecordMade::Unreadable)
        return TellAndClearProgress(
            ctx, "Failed reading data from " + EscapeControls(GetFileName(ws.AttachedPath)) + kCrLf + kCrLf + error,
            MsgIcon::Critical, Outcome::Failed);
    if (made == RecordMade::TooLarge) return TooSmall(ctx);

    const auto l = static_cast<int64_t>(sealed.size());
    if (l > kMaxSealedPayload)
        return Tell(ctx,
                    "The data to hide takes " + FormatNumber(static_cast<double>(l)) +
                        " bytes once compressed; a carrier can describe at most " +
                        FormatNumber(static_cast<double>(kMaxSealedPayload)) + " bytes." + ws.DoubleCrLf +
                        "Please decrease the amount of data to save.",
                    MsgIcon::Critical, Outcome::Refused);
    if (ctx.ws.StrongProtection ? l > V2FrameCapacity(canvas.W, canvas.H) : !PayloadFits(l, canvas.W, canvas.H))
        return TooSmall(ctx);
    return std::nullopt;
}

// Whether a plain read under key finds a payload in the low bits whose frame fits (its check bytes
// agree), which is all a read checks before it decodes. The container is not decoded: that would set the
// process-wide unseal status from the hide's worker thread, and a payload whose frame fits is worth
// wiping whether its container decodes or not.
bool PlainFrameFound(const CarrierBits& bits, std::string_view key) {
    OwnStreamGenerator g;
    StartPlacement(g, bits, key);
    uint8_t h[3];
    for (uint8_t& b : h)
        ReadDataBytes(g, bits, std::span(&b, 1));
    const int64_t l = h[0] + 256 * h[1] + 65536 * h[2];
    if (g.PositionOverflow == -1 || !AnnouncesPayload(l, bits.W, bits.H)) return false;
    std::string sealed(static_cast<size_t>(l), '\0');
    ReadDataBytes(g, bits, std::span(reinterpret_cast<uint8_t*>(sealed.data()), sealed.size()));
    const bool found = g.PositionOverflow != -1 && SealedBody(sealed).has_value();
    WipeSecret(sealed);
    return found;
}

// The canvas bytes that hold the bits of the plain payload under key, header first, in order.
std::vector<size_t> PlainPayloadPlaces(const CarrierCanvas& canvas, std::string_view key) {
    OwnStreamGenerator g;
    StartPlacement(g, canvas, key);
    std::vector<size_t> places;
    uint8_t h[3];
    ReadDataBytesAt(g, canvas, h, places);
    std::vector<uint8_t> payload(static_cast<size_t>(h[0] + 256 * h[1] + 65536 * h[2]));
    ReadDataBytesAt(g, canvas, payload, places);
    return places;
}

// A strong hide leaves nothing for a plain read under the same passphrase: a plain payload found there
// has every bit it used (header and bytes) replaced by a random one, so that its contents are gone and
// not merely hidden, and a second look makes sure no plain frame is left to open.
void DestroyPlainPayload(CarrierCanvas& canvas, std::string_view key) {
    for (;;) {
        CarrierBits bits;
        PullLowBits(canvas, bits);
        if (!PlainFrameFound(bits, key)) return;
        const std::vector<size_t> places = PlainPayloadPlaces(canvas, key);
        RandomSource& rnd = Random();
        uint64_t word = 0;
        for (size_t i = 0; i < places.size(); ++i) {
            if (i % 64 == 0) word = rnd.Bits64();
            uint8_t& v = canvas.Bgr[places[i]];
            v = static_cast<uint8_t>((v & 0xFE) | ((word >> (i % 64)) & 1));
        }
    }
}

// From this size on a strong hide keeps the plain header under its passphrase unreadable. There a
// plausible header costs a reader a walk of up to a second before the strong attempt (a random header
// fits a 12-megapixel picture's capacity one time in four), while the 24 samples it holds are too few
// among millions to hinder the coding.
constexpr int64_t kSilencedHeaderFrom = int64_t{1} << 20;

// The carrier's bytes when it is a JPEG, for the side information its coefficients give; empty for
// any other picture, or one that cannot be read whole now (the hide then goes on without).
std::vector<uint8_t> JpegSource(const OpenedFile& carrier, const CarrierCanvas& canvas) {
    // A JPEG takes well under its pixels' 3 bytes each even at the highest quality; what is beyond
    // twice that plus room for metadata is not worth holding in memory for this.
    const auto limit = static_cast<int64_t>(2 * canvas.Bgr.size()) + (int64_t{64} << 20);
    uint8_t head[3];
    const int64_t size = carrier.Size();
    if (size < 3 || size > limit || carrier.ReadAt(0, head, 3) != 3 || !LooksLikeJpeg(head)) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (carrier.ReadAt(0, bytes.data(), size) != size) return {};
    return bytes;
}

// The costs of the canvas as decoded, and what it holds with little risk (the figures `info` gives), aside;
// false when the user cancelled. The work owns the canvas meanwhile, so that one cancelled may run on.
bool MeasureCarrier(OperationContext& ctx, CarrierCanvas& canvas, SampleCosts& costs, PayloadLimits& limits) {
    struct Job {
        CarrierCanvas canvas;
        SampleCosts costs;
        PayloadLimits limits;
    };
    auto job = std::make_shared<Job>();
    job->canvas = std::move(canvas);
    ctx.ws.CancelRequested = false;
    if (!ctx.host.RunAside([job] {
            job->costs = V2Costs(job->canvas);
            job->limits = MeasurePayloadLimits(job->canvas, job->costs);
        }))
        return false;
    canvas = std::move(job->canvas);
    costs = std::move(job->costs);
    limits = job->limits;
    return true;
}

// The strong form's coding with the costs of the canvas as decoded, aside with the progress bar: no plain
// payload left under the passphrase and its plain header silenced (on a large picture a plain payload's
// walk takes up to a second), each change's direction taken from the JPEG given when the canvas follows
// it, then the salt, the length and the frame. The work owns the canvas meanwhile, so that one the user
// cancelled may run on alone; it stops after the wipe or at its next segment.
RunEnd EmbedStrongFrame(OperationContext& ctx, CarrierCanvas& canvas, const std::string& key, const StrongHide& strong,
                        const std::string& sealed, std::vector<uint8_t> jpeg, SampleCosts costs) {
    struct Job {
        SampleCosts costs;
        CarrierCanvas canvas;
        std::vector<uint8_t> jpeg;
        std::string key;
        StrongSalt salt{};
        StrongKeys keys;
        std::string frame;
        std::atomic<float> progress{0};
        std::atomic<bool> abandoned{false};
        V2Embed result = V2Embed::Stopped;
        ~Job() {
            WipeSecret(key);
            WipeSecret(frame);
        }
    };
    auto job = std::make_shared<Job>();
    job->costs = std::move(costs);
    job->canvas = std::move(canvas);
    job->jpeg = std::move(jpeg);
    job->key = key;
    job->salt = strong.salt;
    job->keys.Bytes = strong.keys.Bytes;
    job->frame = sealed;
    ctx.ws.CancelRequested = false;
    const bool ended = ctx.host.RunAside(
        [job] {
            DestroyPlainPayload(job->canvas, job->key);
            std::vector<size_t> header;
            if (job->canvas.PixelCount() >= kSilencedHeaderFrom && !job->abandoned)
                header = SilencePlainHeader(job->canvas, job->key, Random().Bits64());
            WipeSecret(job->key);
            if (job->abandoned) return; // cancelled during the wipe: nothing of it is saved
            if (!job->jpeg.empty()) ApplyJpegSideInformation(job->jpeg, job->canvas, job->costs);
            job->jpeg = {};
            for (size_t s : header)
                job->costs.Cost[s] = ToBfloat16(kKeepCost);
            job->result = EmbedV2(job->canvas, job->costs, job->salt, job->keys, job->frame, [&job = *job](float f) {
                job.progress = f;
                return !job.abandoned.load();
            });
        },
        &job->progress);
    if (!ended) {
        job->abandoned = true;
        return RunEnd::Cancelled;
    }
    canvas = std::move(job->canvas);
    ctx.host.DrawProgressBar(1);
    return job->result == V2Embed::Done ? RunEnd::Done : RunEnd::Overflow;
}

// Saves the changed carrier and, after a conversion, deletes its source when asked to.
Outcome SaveHiddenCarrier(OperationContext& ctx, const CarrierCanvas& canvas, const HideTarget& t,
                          std::shared_ptr<SecondCore> core) {
    Workspace& ws = ctx.ws;
    std::string error;
    if (!SaveCanvas(ctx, canvas, t.converted ? *t.twin : *t.carrier, false, error, std::move(core)))
        return TellAndClearProgress(
            ctx, "Failed saving " + EscapeControls(GetFileName(t.outputPath)) + ws.DoubleCrLf + error,
            MsgIcon::Critical, Outcome::Failed);
    ws.TextChanged = false;
    if (t.converted) ws.CarrierPath = t.outputPath;
    ctx.host.DrawProgressBar(0);

    if (t.converted && t.deleteSource && !ctx.files.DeleteOpened(*t.carrier, error))
        return TellAndClearProgress(
            ctx, "Failed deleting sourcefile " + EscapeControls(GetFileName(t.sourcePath)) + kCrLf + kCrLf + error,
            MsgIcon::Critical, Outcome::Failed);
    ws.TextChanged = false;
    ctx.host.LoadCarrierImage();
    return Outcome::Done;
}

// ---------------------------------------------------------------------------------------------------
// The read's steps

void ReportUnreadable(OperationContext& ctx) {
    const Workspace& ws = ctx.ws;
    ctx.host.MessageBox("Failed reading the data from " + EscapeControls(GetFileName(ws.CarrierPath)) + ws.DoubleCrLf +
                            "This may be caused by the following:" + ws.DoubleCrLf +
                            "- Wrong passphraze or passphraze contains errors." + kCrLf +
                            "- The data in the image contains errors or is corrupted." + kCrLf +
                            "- The image doesn't contain any data.",
                        MsgButtons::OK, MsgIcon::Critical);
}

// The sealed payload found under key, opened: the plain form first, which costs microseconds to try;
// only when it fails is the strong form's key derivation paid for. Otherwise the outcome the read stops
// with, its message shown. A container the plain form could not decode is thrown as its He3Error.
std::optional<Outcome> OpenHiddenRecord(OperationContext& ctx, const OpenedFile& carrier, const CarrierBits& bits,
                                        const std::string& key, std::string& record) {
    std::string sealed;
    Found found = ReadSealedPayload(ctx, bits, key, sealed);
    std::optional<He3Error> plainError;
    if (found == Found::Payload) plainError = OpenPlainForm(ctx, sealed, record);
    bool cancelled = found == Found::Cancelled;
    if (!cancelled && (found != Found::Payload || plainError || UnsealStatus != 0) &&
        ReadStrongForm(ctx, carrier, key, record, cancelled)) {
        found = Found::Payload;
        plainError.reset();
    }
    if (cancelled)
        return TellAndClearProgress(ctx, "Reading data from image aborted by user.", MsgIcon::Information,
                                    Outcome::Refused);
    if (found == Found::NoData) {
        ReportUnreadable(ctx);
        return Outcome::Failed;
    }
    if (found == Found::Overflow) {
        ReportUnreadable(ctx);
        ctx.ws.Passphrase.clear();
        ctx.host.DrawProgressBar(0);
        return Outcome::Failed;
    }
    if (plainError) throw *plainError;
    return std::nullopt;
}

// Loads the carrier's low bits and opens the record hidden under key; otherwise the outcome the read
// stops with, its message shown.
std::optional<Outcome> ReadHiddenRecord(OperationContext& ctx, const OpenedFile& carrier, const std::string& key,
                                        std::string& record) {
    CarrierBits bits;
    std::string error;
    if (!DecodeCarrierBits(ctx, carrier, bits, error)) return LoadFailure(ctx, NamedFailure(ctx.ws.CarrierPath, error));
    try {
        return OpenHiddenRecord(ctx, carrier, bits, key, record);
    } catch (const He3Error& e) {
        return LoadFailure(ctx, e.Description);
    } catch (const std::exception& e) {
        return LoadFailure(ctx, DescribeException(e));
    }
}

Outcome SaveFailure(OperationContext& ctx, const std::string& description) {
    ctx.host.MessageBox("Failed saving the extracted file." + ctx.ws.DoubleCrLf + description, MsgButtons::OK,
                        MsgIcon::Critical);
    ctx.ws.AttachedPath.clear();
    return Outcome::Failed;
}

// The folder the hidden file goes to: the one beside the carrier, opened with it, or one the user picks,
// opened as soon as it is picked; nothing when cancelled.
std::unique_ptr<OpenedFolder> AskWhereToSave(OperationContext& ctx, std::unique_ptr<OpenedFolder> beside,
                                             const std::string& fileName) {
    Workspace& ws = ctx.ws;
    const int a = ctx.host.Ask(Question::SaveBesideCarrier,
                               "Save " + Quoted(fileName) + " in the same folder as the carrier image?",
                               MsgButtons::YesNoCancel, MsgIcon::Question);
    ws.LastAnswer = Answer(a);
    if (a == kAnswerYes) return beside;
    if (a != kAnswerNo) return nullptr;
    const std::string folder = ctx.host.BrowseForFolder("Select folder to save " + EscapeControls(fileName));
    if (folder.empty()) return nullptr;
    return ctx.files.OpenFolder(folder);
}

// Writes the hidden file into the folder, which is opened once: every check and write goes through that
// folder, whatever its name comes to mean. Only a regular file is ever replaced, and a different one
// only after asking; a link, folder, pipe or device of that name is left alone.
Outcome WriteHiddenFile(OperationContext& ctx, const OpenedFolder& folder, const std::string& fileName,
                        std::string_view fileBytes) {
    Workspace& ws = ctx.ws;
    const std::string target = folder.Path() + fileName;
    const EntryInfo existing = ctx.files.ExamineIn(folder, fileName);
    bool identical = false;
    if (existing.kind == EntryKind::Regular) {
        std::string contents, ignored;
        identical =
            ctx.files.ReadWholeFileIn(folder, fileName, contents, ignored, static_cast<int64_t>(fileBytes.size())) &&
            contents == fileBytes;
        if (!identical) {
            const int replace = ctx.host.Ask(Question::ReplaceExtracted,
                                             Quoted(target) + " already exists." + ws.DoubleCrLf +
                                                 "Do you want to replace it with the hidden file?",
                                             MsgButtons::YesNo, MsgIcon::Question);
            ws.LastAnswer = Answer(replace);
            if (replace != kAnswerYes) return Outcome::Refused;
        }
    } else if (existing.kind != EntryKind::Missing) {
        return SaveFailure(ctx, Quoted(target) + " already exists and is " + DescribeKind(existing.kind) +
                                    "; Quillmark replaces only regular files.");
    }
    if (!identical) {
        std::string error;
        bool written = false;
        {
            const Hourglass busy(ctx.host);
            written =
                ctx.files.WriteOutputFileIn(folder, fileName, fileBytes, existing.kind == EntryKind::Regular, error);
        }
        if (!written) return SaveFailure(ctx, EscapeControls(error));
    }
    ws.AttachedPath = target;
    ctx.host.ShowAttachedFile();
    return Outcome::Done;
}

// Saves the record's file where the user says: beside the carrier means in the folder opened with it.
Outcome SaveHiddenFile(OperationContext& ctx, std::unique_ptr<OpenedFolder> beside, const RecordParts& parts) {
    if (parts.file == RecordFile::NameUnending)
        return SaveFailure(ctx, "The hidden file is damaged: its name has no end.");
    const std::string hiddenName = Cp1252ToUtf8(parts.fileName);
    // The name comes from the carrier, which anyone can craft: only a plain, visible name inside the
    // chosen folder.
    const std::string fileName = SafeHiddenFileName(hiddenName);
    if (fileName.empty())
        return SaveFailure(ctx, "The hidden file's name " + Quoted(hiddenName) + " is not a usable file name.");
    if (fileName != hiddenName) {
        const bool dotted = !hiddenName.empty() && hiddenName[0] == '.' && fileName.size() == hiddenName.size();
        ctx.host.MessageBox("The hidden file is named " + Quoted(hiddenName) +
                                (dotted ? ", which would be a hidden file." : ", which is not a plain file name.") +
                                ctx.ws.DoubleCrLf + "It will be saved as " + Quoted(fileName) + ".",
                            MsgButtons::OK, MsgIcon::Exclamation);
    }
    const std::unique_ptr<OpenedFolder> folder = AskWhereToSave(ctx, std::move(beside), fileName);
    if (!folder) return Outcome::Refused;
    return WriteHiddenFile(ctx, *folder, fileName, parts.fileBytes);
}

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

bool CarriedInPlace(const std::string& path, const ByteSource& file) {
    const std::string extension = GetExtension(path);
    if (extension == "bmp") return true;
    if (extension != "png") return false;
    const PngForm form = ExaminePng(file);
    return form == PngForm::Carrier || form == PngForm::Refused;
}

std::string ToRecordLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string FromRecordLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string SafeHiddenFileName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return {};
    // A name starting with a dot would be hidden from the user (and may be a shell start-up file).
    if (last[0] == '.') last[0] = '_';
    return last;
}

std::string EscapeControls(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as UTF-8 0xC2 0x80..0x9F; terminals obey them as they obey C0 ones.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += static_cast<char>(c);
            continue;
        }
        const unsigned v = c1 ? static_cast<unsigned char>(text[++i]) : c;
        switch (v) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c1 ? "\\u00" : "\\x";
            out += kHex[v >> 4];
            out += kHex[v & 15];
        }
    }
    return out;
}

int64_t LargestHiddenFileSurely(int64_t sealedCapacity, int64_t nameBytes) {
    // Salt block at most 255 bytes and two check bytes. The codec keeps its Huffman form only when the
    // coded data is no longer than the input, adding at most an 11-byte header, 256 table pairs and a
    // code section (the code lengths of 256 leaves add up to at most 1 + 2 + ... + 255 + 255 bits);
    // otherwise it stores the input with 4 bytes.
    constexpr int64_t kSealOverhead = 255 + 2;
    constexpr int64_t kContainerOverhead = 11 + 2 * 256 + (255 * 256 / 2 + 255 + 7) / 8;
    const int64_t recordOverhead = 11 + nameBytes + 1; // "TEXT" NUL NUL "FILE" NUL name NUL
    const int64_t n = sealedCapacity - kSealOverhead - kContainerOverhead - recordOverhead;
    return n > 0 ? n : 0;
}

int64_t StoredTextLength(std::string_view utf8) {
    int64_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;                                      // continuation byte
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue; // counted with its LF
        n += (c == '\n' || c == '\r') ? 2 : 1;
    }
    return n;
}

// The strong form's end of a hide: the picture's costs and low-risk size measured, the frame sealed
// again when a shorter salt block brings it within that size, no plain payload left under the
// passphrase, the frame coded in, the carrier saved, and a warning when the frame is beyond what the
// picture hides with little risk.
Outcome HideStrongFrame(OperationContext& ctx, CarrierCanvas& canvas, const HideTarget& target, const std::string& key,
                        const StrongHide& strong, std::string& sealed) {
    const auto aborted = [&ctx] {
        return TellAndClearProgress(ctx, "Saving data in image aborted by user.", MsgIcon::Information,
                                    Outcome::Refused);
    };
    SampleCosts costs;
    PayloadLimits limits;
    if (!MeasureCarrier(ctx, canvas, costs, limits)) return aborted();
    // The salt block was drawn for the capacity; the rest of the frame is as long whatever its length.
    const int64_t shortest = static_cast<int64_t>(sealed.size()) - static_cast<uint8_t>(sealed[0]) + kShortestSaltBlock;
    if (static_cast<int64_t>(sealed.size()) > limits.StrongLowRisk && shortest <= limits.StrongLowRisk) {
        WipeSecret(sealed);
        sealed = StrongSealPayload(strong.record, strong.keys, static_cast<size_t>(limits.StrongLowRisk));
    }
    switch (EmbedStrongFrame(ctx, canvas, key, strong, sealed, JpegSource(*target.carrier, canvas), std::move(costs))) {
    case RunEnd::Cancelled:
        return aborted();
    case RunEnd::Overflow: // the frame was checked against the capacity: not expected
        return TooSmall(ctx);
    case RunEnd::Done:
        break;
    }
    const auto size = static_cast<int64_t>(sealed.size());
    Release(sealed);
    const Outcome saved = SaveHiddenCarrier(ctx, canvas, target, nullptr);
    if (saved == Outcome::Done && size > limits.StrongLowRisk) WarnIfDetectable(ctx, size, limits.StrongLowRisk, true);
    return saved;
}

Outcome WriteDataToImage(OperationContext& ctx) {
    HideInputs in;
    const WipeOnExit wipeKey{in.key};
    if (!TakeHideInputs(ctx, in)) return Outcome::Refused;
    HideTarget target;
    if (!AskAboutCarrier(ctx, target)) return Outcome::Refused;
    CarrierCanvas canvas;
    std::string error;
    if (!DecodeCarrierBusy(ctx, *target.carrier, canvas, error))
        return LoadFailure(ctx, NamedFailure(ctx.ws.CarrierPath, error));
    if (!ChooseOutputPath(ctx, target)) return Outcome::Refused;

    std::string sealed;
    StrongHide strong;
    if (const std::optional<Outcome> stop = SealHiddenData(ctx, canvas, in, strong, sealed)) return *stop;
    if (ctx.ws.StrongProtection) return HideStrongFrame(ctx, canvas, target, in.key, strong, sealed);
    const auto size = static_cast<int64_t>(sealed.size());
    // The figure `info` gives for the picture, from its content, however far beyond it the payload is.
    std::optional<int64_t> plainLowRisk;
    if (ctx.host.WantsDetectabilityWarning()) plainLowRisk = MeasurePayloadLimits(canvas).PlainLowRisk;
    // On a large carrier a second thread makes the draws ahead of the placement and the file's pieces
    // ahead of the writes. It is started only now: until its first task it spins for a moment, which
    // takes time from this thread when the host shares a core between the two.
    std::shared_ptr<SecondCore> secondCore =
        canvas.PixelCount() >= kSecondCoreFromPixels ? std::make_shared<SecondCore>() : nullptr;
    switch (PlaceSealedPayload(ctx, canvas, in.key, sealed, secondCore)) {
    case RunEnd::Overflow:
        return Tell(ctx, "Image too small to store all data." + ctx.ws.DoubleCrLf + "Data merge overflow.",
                    MsgIcon::Critical, Outcome::Refused);
    case RunEnd::Cancelled:
        return TellAndClearProgress(ctx, "Saving data in image aborted by user.", MsgIcon::Information,
                                    Outcome::Refused);
    case RunEnd::Done:
        break;
    }
    Release(sealed);
    const Outcome saved = SaveHiddenCarrier(ctx, canvas, target, std::move(secondCore));
    if (saved == Outcome::Done && plainLowRisk && size > *plainLowRisk)
        WarnIfDetectable(ctx, size, *plainLowRisk, false);
    return saved;
}

Outcome ReadDataFromImage(OperationContext& ctx) {
    std::string keyBytes;
    const WipeOnExit wipeKey{keyBytes};
    if (!ToHiddenBytes(ctx, ctx.ws.Passphrase, "The passphrase", keyBytes)) return Outcome::Refused;
    // Looked at once, and kept open to the end: the strong attempt decodes the same file, and the hidden
    // file can never replace it.
    const std::unique_ptr<OpenedFile> carrier = ctx.files.OpenCarrier(ctx.ws.CarrierPath, false);
    std::string busy;
    if (!ctx.files.LockOpened(*carrier, false, busy))
        return Tell(ctx, Quoted(GetFileName(ctx.ws.CarrierPath)) + " cannot be read now." + ctx.ws.DoubleCrLf + busy,
                    MsgIcon::Exclamation, Outcome::Refused);
    // Beside the carrier means in the folder its path named now, whatever that name leads to later.
    std::unique_ptr<OpenedFolder> beside = ctx.files.FolderOfOpened(*carrier, FolderBeside(ctx.ws.CarrierPath));
    std::string record;
    if (const std::optional<Outcome> stop = ReadHiddenRecord(ctx, *carrier, keyBytes, record)) return *stop;
    if (UnsealStatus != 0) {
        ReportUnreadable(ctx);
        ctx.ws.AttachedPath.clear();
        ctx.host.SetMainText("");
        ctx.host.ShowAttachedFile();
        return Outcome::Failed;
    }

    const RecordParts parts = ParseRecord(record);
    ctx.host.SetMainText(FromRecordLineBreaks(Cp1252ToUtf8(parts.text)));
    ctx.ws.TextChanged = false;
    if (parts.file == RecordFile::None) {
        ctx.ws.AttachedPath.clear();
        ctx.host.ShowAttachedFile();
        return Outcome::Done;
    }
    return SaveHiddenFile(ctx, std::move(beside), parts);
}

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

bool ImageCodec::DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) {
    CarrierCanvas canvas;
    return DecodeImage(path, canvas, error) && PullLowBits(canvas, bits, error);
}

bool ImageCodec::DecodeOpened(const OpenedFile& file, CarrierCanvas& canvas, std::string& error) {
    if (file.keptPicture.W > 0) {
        canvas = std::move(file.keptPicture);
        file.keptPicture = CarrierCanvas();
        return true;
    }
    return DecodeImage(file.Path(), canvas, error);
}

} // namespace quillmark
