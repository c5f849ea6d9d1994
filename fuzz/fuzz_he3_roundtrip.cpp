// Whatever goes into the encoder comes out of the decoder unchanged, with its check byte agreeing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "he3/he3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> bytes = input;
    quillmark::He3Encode(bytes);
    bool agrees = false;
    try {
        agrees = quillmark::He3Decode(bytes);
    } catch (const quillmark::He3Error&) {
        std::abort(); // the decoder rejected the encoder's own output
    }
    if (bytes != input || !agrees) std::abort();
    return 0;
}
