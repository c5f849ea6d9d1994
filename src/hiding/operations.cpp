#include "hiding/operations.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>

#include "hiding/bmp.h"
#include "hiding/cp1252.h"
#include "hiding/placement.h"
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

// The same for a read, which needs only the low bits.
bool DecodeCarrierBits(OperationContext& ctx, const OpenedFile& carrier, CarrierBits& bits, std::string& error) {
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

StrongSalt CarrierSalt(const CarrierCanvas& canvas) {
    return StrongCarrierSalt(canvas.W, canvas.H, canvas.Bgr);
}

// Seals the record in the form the Workspace asks for. The strong form derives its keys from the
// passphrase and the carrier, and replaces key (the passphrase's bytes) by the key of its pixel order.
std::string SealRecord(const Workspace& ws, const CarrierCanvas& canvas, const std::string& record, std::string& key) {
    if (!ws.StrongProtection) return SealPayload(record);
    StrongKeys keys;
    DeriveStrongKeys(key, CarrierSalt(canvas), keys);
    WipeSecret(key);
    key.assign(keys.PositionKey());
    return StrongSealPayload(record, keys);
}

enum class Found { Payload, NoData, Overflow, Cancelled };

// Walks the pixel order under key and collects the sealed payload the header announces, with the
// progress bar and Escape of the read.
Found ReadSealedPayload(OperationContext& ctx, const CarrierBits& bits, std::string_view key, std::string& sealed) {
    PositionGenerator g;
    StartPlacement(g, bits, key);
    uint8_t h[3];
    for (uint8_t& b : h)
        ReadDataBytes(g, bits, std::span(&b, 1)); // one at a time: an overflow here does not stop the header
    const int64_t l = h[0] + 256 * h[1] + 65536 * h[2];
    if (l == 0 || !PayloadFits(l, bits.W, bits.H)) return Found::NoData;
    ctx.ws.CancelRequested = false;
    ctx.host.DrawProgressBar(0);
    g.PositionOverflow = 0;
    sealed.assign(static_cast<size_t>(l), '\0');
    // Read a run at a time; the host hears of every byte as if they had been read one by one.
    for (int64_t k = 1; k <= l;) {
        const auto run = static_cast<size_t>(std::min(kPlacementRun, l - k + 1));
        const auto read = static_cast<int64_t>(
            ReadDataBytes(g, bits, std::span(reinterpret_cast<uint8_t*>(sealed.data()) + (k - 1), run)));
        for (const int64_t end = k + read; k < end; ++k) {
            if (k == end - 1 && g.PositionOverflow == -1) return Found::Overflow;
            ctx.host.DrawProgressBar(static_cast<float>(k) / static_cast<float>(l));
            ctx.host.DoEvents();
            if (ctx.ws.CancelRequested) return Found::Cancelled;
        }
    }
    return Found::Payload;
}

// The strong form's attempt after the plain one failed: true with the whole record. A failure leaves
// UnsealStatus as the plain attempt set it; cancelled tells an Escape from a failure.
bool ReadStrongForm(OperationContext& ctx, const OpenedFile& carrier, const std::string& passphrase,
                    std::string& record, bool& cancelled) {
    const int16_t plainStatus = UnsealStatus;
    StrongKeys keys;
    CarrierBits bits;
    ctx.host.SetHourglass(true);
    {
        // The salt covers every pixel, so this form needs the whole picture; its low bits are taken
        // from the same decode, so that salt and bits cannot come from two versions of the file. A
        // picture the plain attempt had to decode whole is reused, not decoded again.
        CarrierCanvas canvas;
        std::string error;
        if (!DecodeCarrier(ctx, carrier, canvas, error)) {
            ctx.host.SetHourglass(false);
            return false;
        }
        const StrongSalt salt = CarrierSalt(canvas);
        PullLowBits(canvas, bits);
        canvas = CarrierCanvas(); // freed before the key derivation takes its memory
        DeriveStrongKeys(passphrase, salt, keys);
    }
    ctx.host.SetHourglass(false);
    std::string sealed;
    const Found found = ReadSealedPayload(ctx, bits, keys.PositionKey(), sealed);
    cancelled = found == Found::Cancelled;
    if (found != Found::NoData) ctx.host.DrawProgressBar(0); // the plain form's report may not clear it
    if (found == Found::Payload) {
        try {
            std::string opened = StrongUnsealPayload(sealed, keys);
            if (UnsealStatus == 0) {
                record = std::move(opened);
                return true;
            }
        } catch (const He3Error&) {
            // a container that passed the tag yet does not decode: a failed read like the others
        }
    }
    UnsealStatus = plainStatus;
    return false;
}

// Replaces the carrier (hide) or overwrites its bytes where they lie (erase).
// With core, the file's pieces are made there while the ones before are written; the core is let go
// once they are all out, before the file is flushed.
bool SaveCanvas(OperationContext& ctx, const CarrierCanvas& canvas, const OpenedFile& target, bool inPlace,
                std::string& error, std::shared_ptr<SecondCore> core = nullptr) {
    try {
        const FileSystem::Producer produce = [&](const FileSystem::ChunkWriter& write) {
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

// A decoding failure names the picture: the fixed message does not.
std::string NamedFailure(const std::string& path, const std::string& error);

// A file name between quotes, as messages show it.
std::string Quoted(std::string_view name) {
    std::string out(kQuote);
    out += EscapeControls(name);
    out += kQuote;
    return out;
}

std::string NamedFailure(const std::string& path, const std::string& error) {
    return Quoted(GetFileName(path)) + ": " + error;
}

// The folder files beside path go to; a path in the root folder has "/" although GetFolder gives "".
std::string FolderBeside(const std::string& path) {
    std::string folder = GetFolder(path);
    if (folder.empty() && !path.empty() && path[0] == '/') folder = "/";
    return folder;
}

// Refuses a carrier that cannot be changed, by the rule the window uses to show it read-only.
bool RefuseReadOnly(OperationContext& ctx, const std::string& path, const std::string& reason) {
    if (reason.empty()) return false;
    ctx.host.MessageBox(Quoted(GetFileName(path)) + " cannot be changed." + ctx.ws.DoubleCrLf + reason, MsgButtons::OK,
                        MsgIcon::Exclamation);
    return true;
}

} // namespace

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

Outcome WriteDataToImage(OperationContext& ctx) {
    Workspace& ws = ctx.ws;
    OperationHost& host = ctx.host;

    // Everything that is hidden as text must fit Windows-1252; refuse before any question.
    std::string textBytes, nameBytes, keyBytes;
    const WipeOnExit wipeKey{keyBytes};
    const std::string text = host.MainText();
    if (text.find('\0') != std::string::npos) {
        // The record has no lengths: the reader ends the text at its first NUL, and what follows would
        // pass for the attached file.
        host.MessageBox("The text contains a NUL character (code 0), which cannot be hidden: the hidden text ends "
                        "at its first NUL." +
                            ws.DoubleCrLf + "Please remove it and try again.",
                        MsgButtons::OK, MsgIcon::Exclamation);
        return Outcome::Refused;
    }
    if (!ToHiddenBytes(ctx, ToRecordLineBreaks(text), "The text", textBytes)) return Outcome::Refused;
    const std::string attachedName = GetFileName(ws.AttachedPath);
    // An empty file stores no name, so its name need not fit (it takes the "no information" path).
    std::string ignored;
    const std::optional<int64_t> attachedLength =
        ws.AttachedPath.empty() ? std::nullopt : ctx.files.FileLength(ws.AttachedPath, ignored);
    if (!ws.AttachedPath.empty() && attachedLength != int64_t{0} &&
        !ToHiddenBytes(ctx, attachedName, "The name of the attached file " + Quoted(attachedName), nameBytes))
        return Outcome::Refused;
    if (!ToHiddenBytes(ctx, ws.Passphrase, "The passphrase", keyBytes)) return Outcome::Refused;

    // Looked at once: every later fact, the decoding and the replacement go to the file opened here.
    const std::unique_ptr<OpenedFile> carrier = ctx.files.OpenCarrier(ws.CarrierPath, false);
    if (RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReadOnlyReason(*carrier))) return Outcome::Refused;
    const bool converted = GetExtension(ws.CarrierPath) != "bmp";
    if (!converted && RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReplaceProblem(*carrier)))
        return Outcome::Refused;
    bool deleteSource = false;
    if (converted) {
        const int a =
            host.MessageBox("The data will be saved as bitmap named " +
                                Quoted(RemoveExtension(GetFileName(ws.CarrierPath)) + ".bmp") + "." + ws.DoubleCrLf +
                                "Dou you want to delete the original file " + Quoted(GetFileName(ws.CarrierPath)) + "?",
                            MsgButtons::YesNoCancel, MsgIcon::Question);
        ws.LastAnswer = Answer(a);
        if (a == kAnswerCancel) return Outcome::Refused;
        deleteSource = a == kAnswerYes;
    }

    CarrierCanvas canvas;
    std::string error;
    host.SetHourglass(true);
    const bool decoded = DecodeCarrier(ctx, *carrier, canvas, error);
    host.SetHourglass(false);
    if (!decoded) {
        host.MessageBox("Failed loading the source image." + std::string(kCrLf) + kCrLf +
                            NamedFailure(ws.CarrierPath, error),
                        MsgButtons::OK, MsgIcon::Critical);
        return Outcome::Failed;
    }

    std::string sourcePath, outputPath = ws.CarrierPath;
    std::unique_ptr<OpenedFile> twin;
    if (converted) {
        sourcePath = ws.CarrierPath;
        // The extension is cut from the file name only: a point in a folder name is not one.
        outputPath = FolderBeside(ws.CarrierPath) + RemoveExtension(GetFileName(ws.CarrierPath)) + ".bmp";
        twin = ctx.files.OpenCarrier(outputPath, false);
        if (ctx.files.ExamineOpened(*twin).kind != EntryKind::Missing) {
            // An existing twin is replaced only where the carrier itself would be.
            std::string problem = ctx.files.OpenedReplaceProblem(*twin);
            if (problem.empty()) problem = ctx.files.OpenedReadOnlyReason(*twin);
            if (RefuseReadOnly(ctx, outputPath, problem)) return Outcome::Refused;
            const int a = host.MessageBox(Quoted(GetFileName(outputPath)) +
                                              " already exists. Quillmark will overwrite this file.",
                                          MsgButtons::OKCancel, MsgIcon::Information);
            ws.LastAnswer = Answer(a);
            if (a == kAnswerCancel) return Outcome::Refused;
        }
    }

    // Data phase: every failure here reads F1 and leaves the files alone.
    auto dataFailure = [&](const std::string& description) {
        host.SetHourglass(false);
        host.MessageBox("Failed reading data from " + EscapeControls(GetFileName(ws.AttachedPath)) + kCrLf + kCrLf +
                            description,
                        MsgButtons::OK, MsgIcon::Critical);
        host.DrawProgressBar(0);
        return Outcome::Failed;
    };
    auto tooSmall = [&] {
        host.SetHourglass(false);
        host.MessageBox("Image too small to store all data." + std::string(kCrLf) +
                            "Please select a larger image or decrease the amount of data to save.",
                        MsgButtons::OK, MsgIcon::Critical);
        return Outcome::Refused;
    };
    const int64_t capacity = PayloadCapacity(canvas.W, canvas.H);

    host.SetHourglass(true);
    std::string record;
    std::string sealed;
    try {
        record = std::string("TEXT") + '\0';
        record += textBytes.empty() ? std::string(1, '\0') : textBytes;
        record += std::string("FILE") + '\0';
        if (ws.AttachedPath.empty()) {
            record += '\0';
        } else {
            const std::optional<int64_t> length = ctx.files.FileLength(ws.AttachedPath, error);
            if (!length) return dataFailure(error);
            if (*length == 0) {
                host.MessageBox(Quoted(GetFileName(ws.AttachedPath)) +
                                    " doesn't contain any information and will not be inserted.",
                                MsgButtons::OK, MsgIcon::Information);
                record += '\0';
            } else {
                // Huffman coding takes at least one bit a byte: a file beyond eight bytes per byte of
                // capacity cannot fit, so it is not even read.
                const int64_t recordSize = static_cast<int64_t>(record.size() + nameBytes.size() + 1) + *length;
                if (recordSize / 8 > capacity) return tooSmall();
                // Read straight onto the record, made large enough first: no second copy of the file.
                record.reserve(static_cast<size_t>(recordSize));
                record += nameBytes;
                record += '\0';
                if (!ctx.files.AppendWholeFile(ws.AttachedPath, record, error)) return dataFailure(error);
            }
        }
        sealed = SealRecord(ws, canvas, record, keyBytes);
    } catch (const std::exception& e) {
        return dataFailure(DescribeException(e));
    }
    record.clear();
    record.shrink_to_fit();
    host.SetHourglass(false);

    const auto l = static_cast<int64_t>(sealed.size());
    if (l > kMaxSealedPayload) {
        host.MessageBox("The data to hide takes " + FormatNumber(static_cast<double>(l)) +
                            " bytes once compressed; a carrier can describe at most " +
                            FormatNumber(static_cast<double>(kMaxSealedPayload)) + " bytes." + ws.DoubleCrLf +
                            "Please decrease the amount of data to save.",
                        MsgButtons::OK, MsgIcon::Critical);
        return Outcome::Refused;
    }

    if (!PayloadFits(l, canvas.W, canvas.H)) return tooSmall();
    // On a large carrier a second thread makes the draws ahead of the placement and the file's pieces
    // ahead of the writes. It is started only now: until its first task it would spin, and a spinning
    // thread takes time from this one when the host shares a core between the two (12 MP hide
    // 188.7 -> 166.2 ms against starting it after the decode); the first runs are made here meanwhile.
    std::shared_ptr<SecondCore> secondCore =
        canvas.PixelCount() >= kSecondCoreFromPixels ? std::make_shared<SecondCore>() : nullptr;
    PositionGenerator g;
    StartPlacement(g, canvas, keyBytes);
    g.Helper = secondCore;
    ws.CancelRequested = false;
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, canvas, static_cast<uint8_t>(l >> (8 * k)));
    host.DrawProgressBar(0);
    // Placed a run at a time; the host hears of every byte as if they had been placed one by one.
    for (int64_t k = 1; k <= l && !ws.CancelRequested;) {
        const int64_t placed =
            static_cast<int64_t>(WriteDataBytes(g, canvas,
                                                std::span(reinterpret_cast<const uint8_t*>(sealed.data()) + (k - 1),
                                                          static_cast<size_t>(std::min(kPlacementRun, l - k + 1)))));
        for (const int64_t end = k + placed; k < end; ++k) {
            if (k == end - 1 && g.PositionOverflow == -1) {
                host.MessageBox("Image too small to store all data." + ws.DoubleCrLf + "Data merge overflow.",
                                MsgButtons::OK, MsgIcon::Critical);
                return Outcome::Refused;
            }
            host.DrawProgressBar(static_cast<float>(k) / static_cast<float>(l));
            if (k % 10 == 0) host.DoEvents();
            if (ws.CancelRequested) break;
        }
    }
    g.Helper.reset();
    if (ws.CancelRequested) {
        host.MessageBox("Saving data in image aborted by user.", MsgButtons::OK, MsgIcon::Information);
        host.DrawProgressBar(0);
        return Outcome::Refused;
    }
    sealed.clear();
    sealed.shrink_to_fit();

    host.SetHourglass(true);
    if (!SaveCanvas(ctx, canvas, converted ? *twin : *carrier, false, error, std::move(secondCore))) {
        host.SetHourglass(false);
        host.MessageBox("Failed saving " + EscapeControls(GetFileName(outputPath)) + ws.DoubleCrLf + error,
                        MsgButtons::OK, MsgIcon::Critical);
        host.DrawProgressBar(0);
        return Outcome::Failed;
    }
    ws.TextChanged = false;
    host.SetHourglass(false);
    if (converted) ws.CarrierPath = outputPath;
    host.DrawProgressBar(0);

    if (converted && deleteSource && !ctx.files.DeleteOpened(*carrier, error)) {
        host.MessageBox("Failed deleting sourcefile " + EscapeControls(GetFileName(sourcePath)) + kCrLf + kCrLf + error,
                        MsgButtons::OK, MsgIcon::Critical);
        host.DrawProgressBar(0);
        return Outcome::Failed;
    }
    ws.TextChanged = false;
    host.LoadCarrierImage();
    return Outcome::Done;
}

Outcome ReadDataFromImage(OperationContext& ctx) {
    Workspace& ws = ctx.ws;
    OperationHost& host = ctx.host;
    std::string keyBytes;
    const WipeOnExit wipeKey{keyBytes};
    if (!ToHiddenBytes(ctx, ws.Passphrase, "The passphrase", keyBytes)) return Outcome::Refused;

    auto r1 = [&] {
        host.MessageBox("Failed reading the data from " + EscapeControls(GetFileName(ws.CarrierPath)) + ws.DoubleCrLf +
                            "This may be caused by the following:" + ws.DoubleCrLf +
                            "- Wrong passphraze or passphraze contains errors." + kCrLf +
                            "- The data in the image contains errors or is corrupted." + kCrLf +
                            "- The image doesn't contain any data.",
                        MsgButtons::OK, MsgIcon::Critical);
    };
    auto loadFailure = [&](const std::string& description) {
        host.SetHourglass(false);
        host.MessageBox("Failed loading the source image." + std::string(kCrLf) + kCrLf + description, MsgButtons::OK,
                        MsgIcon::Critical);
        return Outcome::Failed;
    };

    // Load phase.
    host.SetHourglass(true);
    const std::unique_ptr<OpenedFile> carrier = ctx.files.OpenCarrier(ws.CarrierPath, false);
    CarrierBits bits;
    std::string error;
    if (!DecodeCarrierBits(ctx, *carrier, bits, error)) return loadFailure(NamedFailure(ws.CarrierPath, error));
    host.SetHourglass(false);

    std::string record;
    try {
        std::string sealed;
        Found found = ReadSealedPayload(ctx, bits, keyBytes, sealed);
        std::optional<He3Error> plainError;
        if (found == Found::Payload) {
            host.DrawProgressBar(0);
            host.SetHourglass(true);
            try {
                record = UnsealPayload(sealed);
            } catch (const He3Error& e) {
                plainError = e;
            }
            host.SetHourglass(false);
        }
        // The plain form costs microseconds to try; only when it fails is the key derivation paid for.
        bool cancelled = found == Found::Cancelled;
        if (!cancelled && (found != Found::Payload || plainError || UnsealStatus != 0) &&
            ReadStrongForm(ctx, *carrier, keyBytes, record, cancelled)) {
            found = Found::Payload;
            plainError.reset();
        }
        if (cancelled) {
            host.MessageBox("Reading data from image aborted by user.", MsgButtons::OK, MsgIcon::Information);
            host.DrawProgressBar(0);
            return Outcome::Refused;
        }
        if (found == Found::NoData) {
            r1();
            return Outcome::Failed;
        }
        if (found == Found::Overflow) {
            r1();
            ws.Passphrase.clear();
            host.DrawProgressBar(0);
            return Outcome::Failed;
        }
        if (plainError) throw *plainError;
        bits = CarrierBits(); // no longer needed
    } catch (const He3Error& e) {
        return loadFailure(e.Description);
    } catch (const std::exception& e) {
        return loadFailure(DescribeException(e));
    }

    // Save phase.
    auto saveFailure = [&](const std::string& description) {
        host.SetHourglass(false);
        host.MessageBox("Failed saving the extracted file." + ws.DoubleCrLf + description, MsgButtons::OK,
                        MsgIcon::Critical);
        ws.AttachedPath.clear();
        return Outcome::Failed;
    };
    if (UnsealStatus != 0) {
        r1();
        host.SetHourglass(false);
        ws.AttachedPath.clear();
        host.SetMainText("");
        host.ShowAttachedFile();
        return Outcome::Failed;
    }

    static const std::string kFileMarker("FILE\0", 5);
    std::string_view rest(record);
    rest = rest.size() > 5 ? rest.substr(5) : std::string_view();
    const size_t marker = rest.find(kFileMarker);
    std::string_view text;
    if (marker != std::string_view::npos && marker > 0) {
        text = rest.substr(0, marker);
        text = text.substr(0, text.find('\0'));
    }
    host.SetMainText(FromRecordLineBreaks(Cp1252ToUtf8(text)));
    ws.TextChanged = false;

    // With the marker missing, nothing after it can be trusted as a file either.
    rest = marker == std::string_view::npos ? std::string_view() : rest.substr(marker + 5);
    if (rest.size() < 2) {
        ws.AttachedPath.clear();
        host.ShowAttachedFile();
        return Outcome::Done;
    }
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return saveFailure("The hidden file is damaged: its name has no end.");
    const std::string hiddenName = Cp1252ToUtf8(rest.substr(0, nul));
    const std::string_view fileBytes = rest.substr(nul + 1);

    // The name comes from the carrier, which anyone can craft: only a plain, visible name inside the
    // chosen folder.
    const std::string fileName = SafeHiddenFileName(hiddenName);
    if (fileName.empty())
        return saveFailure("The hidden file's name " + Quoted(hiddenName) + " is not a usable file name.");
    if (fileName != hiddenName) {
        const bool dotted = !hiddenName.empty() && hiddenName[0] == '.' && fileName.size() == hiddenName.size();
        host.MessageBox("The hidden file is named " + Quoted(hiddenName) +
                            (dotted ? ", which would be a hidden file." : ", which is not a plain file name.") +
                            ws.DoubleCrLf + "It will be saved as " + Quoted(fileName) + ".",
                        MsgButtons::OK, MsgIcon::Exclamation);
    }

    const int a = host.MessageBox("Save " + Quoted(fileName) + " in the same folder as the carrier image?",
                                  MsgButtons::YesNoCancel, MsgIcon::Question);
    ws.LastAnswer = Answer(a);
    std::string target;
    std::unique_ptr<OpenedFolder> folder;
    if (a == kAnswerYes) {
        target = FolderBeside(ws.CarrierPath) + fileName;
        folder = ctx.files.OpenFolder(FolderBeside(ws.CarrierPath));
    } else if (a == kAnswerNo) {
        const std::string chosen = host.BrowseForFolder("Select folder to save " + EscapeControls(fileName));
        if (chosen.empty()) return Outcome::Refused;
        target = chosen + fileName;
        folder = ctx.files.OpenFolder(chosen);
    } else {
        return Outcome::Refused;
    }

    // Only a regular file is ever replaced, and a different one only after asking; a link, folder, pipe
    // or device of that name is left alone.
    const EntryInfo existing = ctx.files.ExamineIn(*folder, fileName);
    bool identical = false;
    if (existing.kind == EntryKind::Regular) {
        std::string contents, ignored;
        identical =
            ctx.files.ReadWholeFileIn(*folder, fileName, contents, ignored, static_cast<int64_t>(fileBytes.size())) &&
            contents == fileBytes;
        if (!identical) {
            const int replace = host.MessageBox(Quoted(target) + " already exists." + ws.DoubleCrLf +
                                                    "Do you want to replace it with the hidden file?",
                                                MsgButtons::YesNo, MsgIcon::Question);
            ws.LastAnswer = Answer(replace);
            if (replace != kAnswerYes) return Outcome::Refused;
        }
    } else if (existing.kind != EntryKind::Missing) {
        return saveFailure(Quoted(target) + " already exists and is " + DescribeKind(existing.kind) +
                           "; Quillmark replaces only regular files.");
    }
    if (!identical) {
        host.SetHourglass(true);
        if (!ctx.files.WriteOutputFileIn(*folder, fileName, fileBytes, existing.kind == EntryKind::Regular, error))
            return saveFailure(EscapeControls(error));
        host.SetHourglass(false);
    }
    ws.AttachedPath = target;
    host.ShowAttachedFile();
    return Outcome::Done;
}

Outcome EraseDataFromImage(OperationContext& ctx) {
    Workspace& ws = ctx.ws;
    OperationHost& host = ctx.host;
    const std::string name = EscapeControls(GetFileName(ws.CarrierPath));
    if (GetExtension(ws.CarrierPath) != "bmp") {
        host.MessageBox("Cannot erase data from " + std::string(kQuote) + name + kQuote + ws.DoubleCrLf +
                            "This file is no data carrier image.",
                        MsgButtons::OK, MsgIcon::Critical);
        return Outcome::Refused;
    }
    auto failure = [&](const std::string& description) {
        host.SetHourglass(false);
        host.MessageBox("Failed erasing data from " + name + kCrLf + kCrLf + description, MsgButtons::OK,
                        MsgIcon::Critical);
        host.DrawProgressBar(0);
        return Outcome::Failed;
    };
    // Opened once with write access: the erase writes through this descriptor, never the name again.
    const std::unique_ptr<OpenedFile> carrier = ctx.files.OpenCarrier(ws.CarrierPath, true);
    if (RefuseReadOnly(ctx, ws.CarrierPath, ctx.files.OpenedReadOnlyReason(*carrier))) return Outcome::Refused;
    ws.CancelRequested = false;
    host.DrawProgressBar(0);

    CarrierCanvas canvas;
    std::string error;
    host.SetHourglass(true);
    if (!DecodeCarrier(ctx, *carrier, canvas, error)) return failure(error);
    host.SetHourglass(false);

    RandomSource& rnd = Random();
    const int64_t divisor = canvas.PixelCount() - 1;
    // Pixels go column by column; their bytes are changed a band of columns at a time, row by row, so
    // that a column does not cost a cache miss a pixel. Which bit lands where is random either way, and
    // a cancelled pass saves nothing, so only the progress and the checks keep the column order.
    constexpr int32_t kBand = 32;
    for (int32_t x0 = 0; x0 < canvas.W && !ws.CancelRequested; x0 += kBand) {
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
        for (int32_t x = x0; x < x1 && !ws.CancelRequested; ++x) {
            for (int32_t y = 0; y < canvas.H; ++y) {
                // A single pixel has no divisor: show it as done.
                host.DrawProgressBar(divisor > 0 ? static_cast<float>(static_cast<double>(x + 1) * (y + 1) /
                                                                      static_cast<double>(divisor))
                                                 : 1.0f);
                host.DoEvents();
                if (ws.CancelRequested) break;
            }
        }
    }
    if (ws.CancelRequested) {
        host.MessageBox("Erasing data from image cancelled by user." + ws.DoubleCrLf + "No data was removed.",
                        MsgButtons::OK, MsgIcon::Exclamation);
        host.DrawProgressBar(0);
        return Outcome::Refused;
    }
    host.DrawProgressBar(0);

    host.SetHourglass(true);
    if (!SaveCanvas(ctx, canvas, *carrier, true, error)) return failure(error);
    ws.TextChanged = false;
    host.SetHourglass(false);
    host.DrawProgressBar(0);
    host.MessageBox("Erasing data from " + std::string(kQuote) + name + kQuote + " completed.", MsgButtons::OK,
                    MsgIcon::Information);
    return Outcome::Done;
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
