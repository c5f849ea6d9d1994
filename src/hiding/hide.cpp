// The hide: WriteDataToImage and its steps, for both forms.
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
// used; for a JPEG-born picture, why that is 0.
void WarnIfDetectable(OperationContext& ctx, int64_t size, int64_t lowRisk, bool strong, JpegBorn jpeg) {
    if (!ctx.host.WantsDetectabilityWarning()) return;
    std::string text = "The hidden data takes " + FormatNumber(static_cast<double>(size)) +
                       " bytes, more than this picture hides with little risk of being detected in the " +
                       (strong ? "strong" : "plain") + " form (about " + FormatNumber(static_cast<double>(lowRisk)) +
                       " bytes). ";
    if (jpeg != JpegBorn::No)
        text += JpegBornNotice(jpeg);
    else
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
// agree), which is all a read checks before it decodes. The container is not decoded: a payload whose
// frame fits is worth wiping whether its container decodes or not.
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

// Whether the carrier file is a JPEG, from its first bytes.
bool CarrierIsJpeg(const OpenedFile& carrier) {
    uint8_t head[3] = {};
    return carrier.ReadAt(0, head, 3) == 3 && LooksLikeJpeg(head);
}

// The costs of the canvas as decoded, and what it holds with little risk (the figures `info` gives), aside;
// false when the user cancelled. The work owns the canvas meanwhile, so that one cancelled may run on.
bool MeasureCarrier(OperationContext& ctx, CarrierCanvas& canvas, bool carrierIsJpeg, SampleCosts& costs,
                    PayloadLimits& limits) {
    struct Job {
        CarrierCanvas canvas;
        SampleCosts costs;
        PayloadLimits limits;
    };
    auto job = std::make_shared<Job>();
    job->canvas = std::move(canvas);
    ctx.ws.CancelRequested = false;
    if (!ctx.host.RunAside([job, carrierIsJpeg] {
            job->costs = V2Costs(job->canvas);
            job->limits = MeasurePayloadLimits(job->canvas, job->costs, carrierIsJpeg);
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
    if (!MeasureCarrier(ctx, canvas, CarrierIsJpeg(*target.carrier), costs, limits)) return aborted();
    // The salt block was drawn for the capacity; the rest of the frame is as long whatever its length.
    const int64_t shortest = static_cast<int64_t>(sealed.size()) - static_cast<uint8_t>(sealed[0]) + kShortestSaltBlock;
    // The content's figure: on a JPEG-born picture no size is safe, but a smaller frame still shows less.
    const int64_t lowRisk = limits.ContentStrongLowRisk;
    if (static_cast<int64_t>(sealed.size()) > lowRisk && shortest <= lowRisk) {
        WipeSecret(sealed);
        sealed = StrongSealPayload(strong.record, strong.keys, static_cast<size_t>(lowRisk));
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
    if (saved == Outcome::Done && size > limits.StrongLowRisk)
        WarnIfDetectable(ctx, size, limits.StrongLowRisk, true, limits.Jpeg);
    return saved;
}

} // namespace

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
    std::optional<PayloadLimits> limits;
    if (ctx.host.WantsDetectabilityWarning()) limits = MeasurePayloadLimits(canvas, CarrierIsJpeg(*target.carrier));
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
    if (saved == Outcome::Done && limits && size > limits->PlainLowRisk)
        WarnIfDetectable(ctx, size, limits->PlainLowRisk, false, limits->Jpeg);
    return saved;
}

} // namespace quillmark
