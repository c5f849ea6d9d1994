// The steps the hide, the read and the erase share: their messages, the hourglass and the progress
// bar, decoding and saving the carrier, deriving strong keys aside and walking the plain order with the
// bar. Internal to the hiding library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "hiding/operations.h"
#include "morva/strong_seal.h"
#include "pictures/second_core.h"
#include "plain/placement.h"

namespace quillmark::steps {

constexpr const char* kQuote = "\"";

constexpr const char* kCrLf = "\r\n";

// Payload bytes placed in one call: enough for the placement to overlap its cache misses, few enough
// that Escape is answered within milliseconds.
constexpr int64_t kPlacementRun = 65536;

std::string Answer(int a);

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
Outcome Tell(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome);

// The same for a run that drew on the progress bar: it is cleared once the message is read.
Outcome TellAndClearProgress(OperationContext& ctx, const std::string& text, MsgIcon icon, Outcome outcome);

// Refuses what Windows-1252 cannot hold instead of hiding '?' in its place.
bool ToHiddenBytes(OperationContext& ctx, const std::string& utf8, const std::string& what, std::string& bytes);

// Decodes the carrier the run opened and records its size in the Workspace.
bool DecodeCarrier(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error);

// The same under the hourglass.
bool DecodeCarrierBusy(OperationContext& ctx, const OpenedFile& carrier, CarrierCanvas& canvas, std::string& error);

// The same for a read, which needs only the low bits, under the hourglass.
bool DecodeCarrierBits(OperationContext& ctx, const OpenedFile& carrier, CarrierBits& bits, std::string& error);

std::string DescribeException(const std::exception& e);

// Wipes a passphrase or key when the run ends, whichever way it ends.
struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { WipeSecret(secret); }
};

// Gives a large string's memory back at once.
void Release(std::string& s);

// The strong keys, derived through the host's RunAside; false when the user cancelled. The work owns
// copies of the passphrase, the salt and the keys, so one cancelled and still running touches nothing
// of this run; its copies are wiped when it ends.
bool DeriveStrongKeysAside(OperationContext& ctx, std::string_view passphrase, const StrongSalt& salt,
                           StrongKeys& keys);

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

enum class Found { Payload, NoData, Overflow, Cancelled };

// Walks the pixel order under key and collects the sealed payload the header announces, with the
// progress bar and Escape of the read (DoEvents every byte).
Found ReadSealedPayload(OperationContext& ctx, const CarrierBits& bits, std::string_view key, std::string& sealed);

// Replaces the carrier (hide) or overwrites its bytes where they lie (erase), under the hourglass.
// With core, the file's pieces are made there while the ones before are written; the core is let go
// once they are all out, before the file is flushed.
bool SaveCanvas(OperationContext& ctx, const CarrierCanvas& canvas, const OpenedFile& target, bool inPlace,
                std::string& error, std::shared_ptr<SecondCore> core = nullptr);

// A file name between quotes, as messages show it.
std::string Quoted(std::string_view name);

// A decoding failure names the picture: the fixed message does not.
std::string NamedFailure(const std::string& path, const std::string& error);

Outcome LoadFailure(OperationContext& ctx, const std::string& description);

// The folder files beside path go to; a path in the root folder has "/" although GetFolder gives "".
std::string FolderBeside(const std::string& path);

// The twin a conversion saves beside the carrier, in the form the Workspace asks for; a PNG that is
// converted to a PNG takes another name than its own.
std::string TwinName(const Workspace& ws);

std::string TwinPath(const Workspace& ws);

// Refuses a carrier that cannot be changed, by the rule the window uses to show it read-only.
bool RefuseReadOnly(OperationContext& ctx, const std::string& path, const std::string& reason);

// The strong form's attempt after the plain one failed: true with the whole record, the second
// version's before the first's (a hide writes the second). A failure leaves record as the plain attempt
// left it; cancelled tells an Escape from a failure.
bool ReadStrongForm(OperationContext& ctx, const OpenedFile& carrier, const std::string& passphrase, Unsealed& record,
                    bool& cancelled);

} // namespace quillmark::steps
