// Arbitrary bytes as a sealed payload: only He3Error may escape, and the status must be one the
// caller knows how to report.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/sealing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sealed(reinterpret_cast<const char*>(data), size);
    quillmark::Unsealed opened;
    try {
        opened = quillmark::UnsealPayload(sealed);
    } catch (const quillmark::He3Error&) {
        return 0;
    }
    const int16_t status = opened.UnsealStatus;
    if (status != 0 && status != 5 && status != 40) std::abort();
    if (status == 40 && !opened.Data.empty()) std::abort();
    return 0;
}
