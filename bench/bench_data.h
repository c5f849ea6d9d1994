// Deterministic inputs shared by the benchmarks, so that runs on different machines compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmark::bench {

// Prose-like text: words from a small English vocabulary, skewed towards the common ones, in
// sentences and paragraphs. Its byte statistics are what the hidden messages usually look like.
std::vector<uint8_t> EnglishText(size_t size);
// Uniform random bytes: the case where Huffman coding gains nothing.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// Bytes obtained from operator new so far (the benchmark executable counts every allocation).
size_t AllocatedBytes();

} // namespace quillmark::bench
