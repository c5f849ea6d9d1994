// The read: ReadDataFromImage, the plain form first, and saving the hidden file.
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

// The plain form's attempt on a payload found: the decoder's error, if it met one.
std::optional<He3Error> OpenPlainForm(OperationContext& ctx, const std::string& sealed, Unsealed& record) {
    ctx.host.DrawProgressBar(0);
    const Hourglass busy(ctx.host);
    try {
        record = UnsealPayload(sealed);
    } catch (const He3Error& e) {
        return e;
    }
    return std::nullopt;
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
                                        const std::string& key, Unsealed& record) {
    std::string sealed;
    Found found = ReadSealedPayload(ctx, bits, key, sealed);
    std::optional<He3Error> plainError;
    if (found == Found::Payload) plainError = OpenPlainForm(ctx, sealed, record);
    bool cancelled = found == Found::Cancelled;
    if (!cancelled && (found != Found::Payload || plainError || record.UnsealStatus != 0) &&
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
                                        Unsealed& record) {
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

} // namespace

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
    Unsealed record;
    if (const std::optional<Outcome> stop = ReadHiddenRecord(ctx, *carrier, keyBytes, record)) return *stop;
    if (record.UnsealStatus != 0) {
        ReportUnreadable(ctx);
        ctx.ws.AttachedPath.clear();
        ctx.host.SetMainText("");
        ctx.host.ShowAttachedFile();
        return Outcome::Failed;
    }

    const RecordParts parts = ParseRecord(record.Data);
    ctx.host.SetMainText(FromRecordLineBreaks(Cp1252ToUtf8(parts.text)));
    ctx.ws.TextChanged = false;
    if (parts.file == RecordFile::None) {
        ctx.ws.AttachedPath.clear();
        ctx.host.ShowAttachedFile();
        return Outcome::Done;
    }
    return SaveHiddenFile(ctx, std::move(beside), parts);
}

} // namespace quillmark
