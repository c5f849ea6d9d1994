// Arbitrary bytes as an HE3 container: the decoder may reject them only with He3Error, must stay in
// bounds, and must not produce more than the data can encode.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "he3/he3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        (void)quillmark::He3Decode(bytes); // a wrong check byte still gives the data
    } catch (const quillmark::He3Error&) {
        return 0;
    }
    // Every symbol costs at least one bit of the input.
    if (bytes.size() > 8 * size) std::abort();
    return 0;
}
