// The read's strong attempt: version 2 first, then version 1, each key derivation aside and
// cancellable.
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

#include "strong/strong_v1.h"

namespace quillmark::steps {

namespace {

// Both strong versions' keys, one after the other, and the carrier's low bits. A reader cannot tell the
// versions apart before it has the keys; the second version's are derived first (a hide writes it), and
// the first version's only when its frame does not open, so that a read never holds more than one
// derivation's memory besides the picture. The first version's salt covers every pixel, so it needs
// the whole picture: it is computed on a thread of its own beside the second derivation, and the picture
// let go then; its low bits are taken from the same decode, so that salt and bits cannot come from two
// versions of the file.
struct StrongRead {
    std::string passphrase;
    StrongSalt saltV1{}, saltV2{};
    StrongKeys keysV1, keysV2;
    CarrierCanvas canvas;
    CarrierBits bits;
    std::string frameV2;
    ~StrongRead() {
        WipeSecret(passphrase);
        WipeSecret(frameV2);
    }
    // The second version's salt, keys and frame; the first version's salt meanwhile.
    void ReadV2() {
        saltV2 = ReadV2Salt(bits);
        std::exception_ptr failed;
        std::thread first([this, &failed] {
            try {
                saltV1 = ReadV1Salt(canvas);
            } catch (...) {
                failed = std::current_exception();
            }
            canvas = CarrierCanvas();
        });
        try {
            DeriveStrongKeys(passphrase, saltV2, keysV2);
            frameV2 = ReadV2Frame(bits, keysV2);
        } catch (...) {
            first.join();
            throw;
        }
        first.join();
        if (failed) std::rethrow_exception(failed);
    }
    void DeriveV1Keys() { DeriveStrongKeys(passphrase, saltV1, keysV1); }
};

// Runs one step of a strong read aside; false when the user cancelled it.
bool RunStrongStep(OperationContext& ctx, const std::shared_ptr<StrongRead>& run, void (StrongRead::*step)()) {
    ctx.ws.CancelRequested = false;
    return ctx.host.RunAside([run, step] { ((*run).*step)(); });
}

// A strong frame opened with keys; false when the tag or the container fails.
bool OpenStrongFrame(const std::string& sealed, const StrongKeys& keys, Unsealed& record) {
    try {
        Unsealed opened = StrongUnsealPayload(sealed, keys);
        if (opened.UnsealStatus == kUnsealOk) {
            record = std::move(opened);
            return true;
        }
    } catch (const He3Error&) {
        // a container that passed the tag yet does not decode: a failed read like the others
    }
    return false;
}

} // namespace

// The strong form's attempt after the plain one failed: true with the whole record, the second
// version's before the first's (a hide writes the second). A failure leaves record as the plain attempt
// left it; cancelled tells an Escape from a failure.
bool ReadStrongForm(OperationContext& ctx, const OpenedFile& carrier, const std::string& passphrase, Unsealed& record,
                    bool& cancelled) {
    const auto run = std::make_shared<StrongRead>();
    {
        const Hourglass busy(ctx.host);
        std::string error;
        if (!DecodeCarrier(ctx, carrier, run->canvas, error)) return false;
        PullLowBits(run->canvas, run->bits);
    }
    run->passphrase = passphrase;
    cancelled = !RunStrongStep(ctx, run, &StrongRead::ReadV2);
    if (cancelled) return false;
    if (!run->frameV2.empty() && OpenStrongFrame(run->frameV2, run->keysV2, record)) return true;
    cancelled = !RunStrongStep(ctx, run, &StrongRead::DeriveV1Keys);
    if (cancelled) return false;
    std::string sealed;
    const Found found = ReadSealedPayload(ctx, run->bits, V1PositionKey(run->keysV1), sealed);
    cancelled = found == Found::Cancelled;
    if (found == Found::Payload && OpenStrongFrame(sealed, run->keysV1, record)) return true;
    ctx.host.DrawProgressBar(0); // the plain form's report may not clear it
    return false;
}

} // namespace quillmark::steps
