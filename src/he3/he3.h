// HE3: the static Huffman coder whose container carries every hidden payload.
//
// Huffman form: "HE3" 0x0D, check byte (XOR of the input), n (int32 LE), m (int16 LE), m pairs
// (value, code length) ascending, the code section, the data section; bits packed LSB first.
// Stored form: "HE0" 0x0D followed by the input unchanged. doc/format.md has worked examples.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

struct HuffmanNode {
    int16_t Parent;
    int16_t Child1; // reached by a 1 bit
    int16_t Child0; // reached by a 0 bit
    int16_t Symbol; // byte value of a leaf, -1 for an inner node
    int32_t Weight;
};

constexpr int kHe3MaxNodes = 512;

struct BitCode {
    uint8_t Length = 0;     // 0 = no code
    uint8_t Bits[256] = {}; // root bit first, each 0 or 1
};

// The decoder's one error type: Source is "HuffmanDecode()", Description says what was wrong.
class He3Error : public std::runtime_error {
public:
    He3Error(std::string source, std::string description)
        : std::runtime_error(description), Source(std::move(source)), Description(std::move(description)) {}
    std::string Source;
    std::string Description;
};

extern const char* const kHe3IdentificationError;

// Replaces data by its container. Throws std::length_error for inputs over 2^31 - 1 bytes.
void He3Encode(std::vector<uint8_t>& data);
// Replaces a container by the bytes it holds. Returns false when the check byte is wrong, the data
// given back all the same; every malformation throws He3Error. Never reads outside data, and allocates
// no more than the data section can produce (one symbol per bit at most).
[[nodiscard]] bool He3Decode(std::vector<uint8_t>& data);

// The same on byte strings (one char per byte).
std::string He3CompressText(std::string_view text);
// checkAgrees, when given, tells whether the container's check byte agreed with the data.
std::string He3DecompressText(std::string_view container, bool* checkAgrees = nullptr);
// Appends text's container to out, with no copy of either on the way.
void He3AppendCompressedText(std::string& out, std::string_view text);

// Fills codes[] for every leaf below node, path being the code that leads to node.
// Throws std::length_error when a code would exceed 255 bits.
void He3AssignCodes(const HuffmanNode* nodes, int node, const BitCode& path, BitCode* codes);
// Adds the path of value's code to the decoding tree (nodes holds kHe3MaxNodes entries).
// Throws He3Error when the tree would exceed kHe3MaxNodes nodes.
void He3InsertCode(HuffmanNode* nodes, int& nodeCount, uint8_t value, const BitCode& code);

} // namespace quillmark
