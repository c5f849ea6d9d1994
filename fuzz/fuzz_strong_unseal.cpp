// Arbitrary bytes as a strong sealed payload under a fixed key: nothing may escape but He3Error, a
// failure returns nothing, and the status is one the read knows how to report. The same bytes as a
// record must come back whole from a seal and unseal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/strong_seal.h"

namespace {

const quillmark::StrongKeys& FixedKeys() {
    static const quillmark::StrongKeys* keys = [] {
        auto* k = new quillmark::StrongKeys;
        for (size_t i = 0; i < k->Bytes.size(); ++i)
            k->Bytes[i] = static_cast<uint8_t>(i);
        return k;
    }();
    return *keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmark;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Unsealed opened;
    opened.UnsealStatus = -1;
    try {
        opened = StrongUnsealPayload(bytes, FixedKeys());
    } catch (const He3Error&) {
        return 0;
    }
    const int16_t status = opened.UnsealStatus;
    if (status != 0 && status != 5 && status != 40 && status != kUnsealTagFailed) std::abort();
    if ((status == 40 || status == kUnsealTagFailed) && !opened.Data.empty()) std::abort();

    if (size > 0 && size < 4096) {
        const std::string sealed = StrongSealPayload(bytes, FixedKeys());
        const Unsealed back = StrongUnsealPayload(sealed, FixedKeys());
        if (back.Data != bytes || back.UnsealStatus != 0) std::abort();
    }
    return 0;
}
