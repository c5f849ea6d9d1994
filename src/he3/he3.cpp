#include "he3/he3.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>

namespace quillmark {

const char* const kHe3IdentificationError =
    "The data either was not compressed with HE3 or is corrupt (identification string not found)";

namespace {

constexpr const char* kSource = "HuffmanDecode()";
constexpr uint8_t kFrame[4] = {0x48, 0x45, 0x33, 0x0D};
constexpr uint8_t kStoredFrame[4] = {0x48, 0x45, 0x30, 0x0D};
constexpr size_t kHeaderSize = 11;

[[noreturn]] void Corrupt(const std::string& what) {
    throw He3Error(kSource, "The HE3 data is corrupt (" + what + ")");
}

HuffmanNode EmptyNode() {
    return HuffmanNode{-1, -1, -1, -1, 0};
}

// Appends bits LSB first, byte by byte.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void Put(uint64_t bits, int count) { // count <= 32
        acc_ |= bits << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            Emit32();
        }
    }
    void PutBit(int bit) {
        acc_ |= static_cast<uint64_t>(bit & 1) << filled_;
        if (++filled_ >= 32) Emit32();
    }
    // Flushes the partial byte, zero-filled; returns the end pointer.
    uint8_t* Finish() {
        while (filled_ > 0) {
            *out_++ = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            filled_ = filled_ > 8 ? filled_ - 8 : 0;
        }
        return out_;
    }

private:
    void Emit32() {
        out_[0] = static_cast<uint8_t>(acc_);
        out_[1] = static_cast<uint8_t>(acc_ >> 8);
        out_[2] = static_cast<uint8_t>(acc_ >> 16);
        out_[3] = static_cast<uint8_t>(acc_ >> 24);
        out_ += 4;
        acc_ >>= 32;
        filled_ -= 32;
    }
    uint8_t* out_;
    uint64_t acc_ = 0;
    int filled_ = 0;
};

// The bytes of a vector or a string.
template <class Out> uint8_t* BytesOf(Out& out) {
    return reinterpret_cast<uint8_t*>(out.data());
}

template <class Out> void AppendStoredForm(std::span<const uint8_t> data, Out& out) {
    const size_t at = out.size();
    out.resize(at + 4 + data.size());
    std::memcpy(BytesOf(out) + at, kStoredFrame, 4);
    if (!data.empty()) std::memcpy(BytesOf(out) + at + 4, data.data(), data.size());
}

} // namespace

void He3AssignCodes(const HuffmanNode* nodes, int node, const BitCode& path, BitCode* codes) {
    const HuffmanNode& n = nodes[node];
    if (n.Symbol != -1) {
        codes[n.Symbol] = path;
        return;
    }
    if (path.Length == 255) throw std::length_error("HE3: code longer than 255 bits");
    if (n.Child0 != -1) {
        BitCode branch = path;
        branch.Bits[branch.Length++] = 0;
        He3AssignCodes(nodes, n.Child0, branch, codes);
    }
    if (n.Child1 != -1) {
        BitCode branch = path;
        branch.Bits[branch.Length++] = 1;
        He3AssignCodes(nodes, n.Child1, branch, codes);
    }
}

void He3InsertCode(HuffmanNode* nodes, int& nodeCount, uint8_t value, const BitCode& code) {
    int node = 0;
    for (int i = 0; i < code.Length; ++i) {
        int16_t& link = code.Bits[i] ? nodes[node].Child1 : nodes[node].Child0;
        if (link == -1) {
            if (nodeCount >= kHe3MaxNodes) Corrupt("the code tree has more than 512 nodes");
            nodes[nodeCount] = EmptyNode();
            nodes[nodeCount].Parent = static_cast<int16_t>(node);
            link = static_cast<int16_t>(nodeCount);
            ++nodeCount;
        }
        node = link;
    }
    nodes[node].Symbol = value;
}

namespace {

// How often each byte value occurs, and the check byte: the XOR of all input bytes.
struct Frequencies {
    int32_t count[256];
    uint8_t check;
};

// The stages that loop over every byte are inlined into the codec, where they were written as one body:
// as calls they cost instructions on the codec's hot path.
[[gnu::always_inline]] inline Frequencies CountFrequencies(std::span<const uint8_t> data) {
    // Four interleaved counters avoid the store-to-load stall on runs of one byte value.
    std::array<std::array<uint32_t, 256>, 4> partial{};
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        ++partial[0][data[i]];
        ++partial[1][data[i + 1]];
        ++partial[2][data[i + 2]];
        ++partial[3][data[i + 3]];
    }
    for (; i < data.size(); ++i)
        ++partial[0][data[i]];
    Frequencies f;
    f.check = 0;
    for (int v = 0; v < 256; ++v) {
        f.count[v] = static_cast<int32_t>(partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v]);
        // A value contributes to the XOR when it occurs an odd number of times.
        if (f.count[v] & 1) f.check ^= static_cast<uint8_t>(v);
    }
    return f;
}

// The Huffman tree of the values that occur: leaves in value order, then one inner node a merge.
// Returns the root's index.
int BuildTree(const int32_t (&count)[256], HuffmanNode (&nodes)[kHe3MaxNodes]) {
    int nodeCount = 0;
    for (int v = 0; v < 256; ++v) {
        if (count[v] == 0) continue;
        nodes[nodeCount] = HuffmanNode{-1, -1, -1, static_cast<int16_t>(v), count[v]};
        ++nodeCount;
    }
    const int m = nodeCount;
    for (int merge = 0; merge < m - 1; ++merge) {
        // One scan in index order; the two lowest weights stay selected and earlier nodes win ties.
        int n1 = -1, n2 = -1;
        int64_t w1 = 0, w2 = 0;
        for (int c = 0; c < nodeCount; ++c) {
            if (nodes[c].Parent != -1) continue;
            const int64_t w = nodes[c].Weight;
            if (n1 == -1) {
                n1 = c;
                w1 = w;
            } else if (n2 == -1) {
                n2 = c;
                w2 = w;
            } else if (w < w1 && w < w2) {
                if (w1 < w2) {
                    n2 = c;
                    w2 = w;
                } else {
                    n1 = c;
                    w1 = w;
                }
            } else if (w2 <= w && w < w1) {
                n1 = c;
                w1 = w;
            } else if (w1 <= w && w < w2) {
                n2 = c;
                w2 = w;
            }
        }
        nodes[nodeCount] =
            HuffmanNode{-1, static_cast<int16_t>(n2), static_cast<int16_t>(n1), -1, static_cast<int32_t>(w1 + w2)};
        nodes[n1].Parent = static_cast<int16_t>(nodeCount);
        nodes[n2].Parent = static_cast<int16_t>(nodeCount);
        ++nodeCount;
    }
    return nodeCount - 1;
}

// The sizes the codes give the container's sections.
struct CodeSizes {
    uint64_t dataBits = 0; // the data section
    uint64_t codeBits = 0; // the code section
    int coded = 0;         // values with a code: the table's pairs
    int maxLength = 0;
};

CodeSizes MeasureCodes(const int32_t (&count)[256], const std::vector<BitCode>& codes) {
    CodeSizes sizes;
    for (int v = 0; v < 256; ++v) {
        sizes.dataBits += static_cast<uint64_t>(count[v]) * codes[v].Length;
        sizes.codeBits += codes[v].Length;
        sizes.maxLength = std::max<int>(sizes.maxLength, codes[v].Length);
        if (codes[v].Length > 0) ++sizes.coded;
    }
    return sizes;
}

// The 11-byte header; returns the end.
uint8_t* WriteHeader(uint8_t* head, uint8_t check, int32_t n, int coded) {
    std::memcpy(head, kFrame, 4);
    head[4] = check;
    for (int k = 0; k < 4; ++k)
        head[5 + k] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * k));
    head[9] = static_cast<uint8_t>(coded & 0xFF);
    head[10] = static_cast<uint8_t>(coded >> 8);
    return head + kHeaderSize;
}

// The (value, code length) pairs, ascending; returns the end.
uint8_t* WriteTable(uint8_t* p, const std::vector<BitCode>& codes) {
    for (int v = 0; v < 256; ++v) {
        if (codes[v].Length == 0) continue;
        *p++ = static_cast<uint8_t>(v);
        *p++ = codes[v].Length;
    }
    return p;
}

// Every code's bits in value order, padded to a byte; returns the end.
uint8_t* WriteCodeSection(uint8_t* p, const std::vector<BitCode>& codes) {
    BitWriter w(p);
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < codes[v].Length; ++b)
            w.PutBit(codes[v].Bits[b]);
    return w.Finish();
}

// The data coded, padded to a byte. Codes of up to 32 bits go in one store each.
[[gnu::always_inline]] inline void WriteDataSection(uint8_t* p, std::span<const uint8_t> data,
                                                    const std::vector<BitCode>& codes, int maxLength) {
    BitWriter w(p);
    if (maxLength <= 32) {
        uint64_t word[256];
        int len[256];
        for (int v = 0; v < 256; ++v) {
            word[v] = 0;
            len[v] = codes[v].Length;
            for (int b = 0; b < len[v]; ++b)
                word[v] |= static_cast<uint64_t>(codes[v].Bits[b]) << b;
        }
        for (uint8_t byte : data)
            w.Put(word[byte], len[byte]);
    } else {
        for (uint8_t byte : data)
            for (int b = 0; b < codes[byte].Length; ++b)
                w.PutBit(codes[byte].Bits[b]);
    }
    w.Finish();
}

// Appends data's container to out: the Huffman form when its data section is no longer than the input,
// else the stored form. The callers' buffers take it straight, so that a payload of megabytes is neither
// copied in nor out: in a short-lived process each new megabyte costs 256 page faults.
template <class Out> void AppendContainer(std::span<const uint8_t> data, Out& out) {
    if (data.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("HE3: input larger than 2^31 - 1 bytes");
    const auto n = static_cast<int32_t>(data.size());
    if (n == 0) return AppendStoredForm(data, out);

    const Frequencies f = CountFrequencies(data);
    HuffmanNode nodes[kHe3MaxNodes];
    const int root = BuildTree(f.count, nodes);
    std::vector<BitCode> codes(256);
    He3AssignCodes(nodes, root, BitCode{}, codes.data());
    const CodeSizes sizes = MeasureCodes(f.count, codes);
    const uint64_t s = (sizes.dataBits + 7) / 8;
    if (s == 0 || s > static_cast<uint64_t>(n)) return AppendStoredForm(data, out);

    const size_t total = kHeaderSize + 2 * static_cast<size_t>(sizes.coded) + (sizes.codeBits + 7) / 8 + s;
    const size_t at = out.size();
    out.resize(at + total + 8); // slack for the 4-byte stores of the bit writer
    uint8_t* p = WriteHeader(BytesOf(out) + at, f.check, n, sizes.coded);
    p = WriteTable(p, codes);
    p = WriteCodeSection(p, codes);
    WriteDataSection(p, data, codes, sizes.maxLength);
    out.resize(at + total);
}

} // namespace

void He3Encode(std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    AppendContainer(std::span<const uint8_t>(data), out);
    data.swap(out);
}

namespace {

// Decoding table over the next K bits: either the symbol the walk from the root reaches first and the
// bits it took, the node reached after K bits without a symbol, or the bit at which the walk fell off
// the tree.
struct PeekEntry {
    int16_t target; // symbol, node, or unused
    uint8_t bits;
    uint8_t kind; // 0 symbol, 1 node after K bits, 2 missing child after `bits` bits
};

// One load instruction: the loop of byte loads it replaces sat on the decoder's critical path.
inline uint64_t Load64LE(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// What the header says of a container's contents.
enum class Form {
    Stored,   // "HE0": the bytes after the identification
    Verbatim, // a Huffman header with length 0: the container itself
    Huffman,
};

struct Header {
    uint8_t check = 0;
    int32_t n = 0; // the input's length
    int16_t m = 0; // values with a code
};

Form ReadHeader(std::span<const uint8_t> data, Header& h) {
    const size_t size = data.size();
    if (size < 4) Corrupt("shorter than its 4-byte identification");
    if (data[0] == 0x48 && data[1] == 0x45 && data[3] == 0x0D) {
        if (data[2] == 0x30) return Form::Stored;
        if (data[2] != 0x33) throw He3Error(kSource, kHe3IdentificationError);
    }
    if (size < 9) Corrupt("shorter than its header");
    h.check = data[4];
    h.n = static_cast<int32_t>(static_cast<uint32_t>(data[5]) | static_cast<uint32_t>(data[6]) << 8 |
                               static_cast<uint32_t>(data[7]) << 16 | static_cast<uint32_t>(data[8]) << 24);
    if (h.n == 0) return Form::Verbatim;
    if (h.n < 0) Corrupt("negative length");
    if (size < kHeaderSize) Corrupt("shorter than its header");
    h.m = static_cast<int16_t>(data[9] | data[10] << 8);
    if (h.m < 0) Corrupt("negative symbol count");
    if (kHeaderSize + 2 * static_cast<size_t>(h.m) > size) Corrupt("symbol table runs past the end");
    return Form::Huffman;
}

// The codes the table and the code section give (a later pair for a value wins); returns the byte where
// the data section starts.
size_t ReadCodes(std::span<const uint8_t> data, int16_t m, std::vector<BitCode>& codes) {
    uint8_t length[256] = {};
    for (int k = 0; k < m; ++k)
        length[data[kHeaderSize + 2 * k]] = data[kHeaderSize + 2 * k + 1];
    size_t bitPos = (kHeaderSize + 2 * static_cast<size_t>(m)) * 8;
    const size_t totalBits = data.size() * 8;
    for (int v = 0; v < 256; ++v) {
        codes[v].Length = length[v];
        if (length[v] == 0) continue;
        if (bitPos + length[v] > totalBits) Corrupt("code section runs past the end");
        for (int b = 0; b < length[v]; ++b, ++bitPos)
            codes[v].Bits[b] = (data[bitPos >> 3] >> (bitPos & 7)) & 1;
    }
    return (bitPos + 7) / 8;
}

// The decoding tree of the codes, root at 0; returns the longest code's length.
int RebuildTree(const std::vector<BitCode>& codes, HuffmanNode (&nodes)[kHe3MaxNodes]) {
    nodes[0] = EmptyNode();
    int nodeCount = 1;
    int maxLength = 0;
    for (int v = 0; v < 256; ++v) {
        if (codes[v].Length == 0) continue;
        He3InsertCode(nodes, nodeCount, static_cast<uint8_t>(v), codes[v]);
        maxLength = std::max<int>(maxLength, codes[v].Length);
    }
    return maxLength;
}

// The PeekEntry of every pattern of k bits.
std::vector<PeekEntry> BuildPeekTable(const HuffmanNode (&nodes)[kHe3MaxNodes], int k) {
    std::vector<PeekEntry> table(size_t{1} << k);
    for (size_t pattern = 0; pattern < table.size(); ++pattern) {
        int node = 0;
        PeekEntry e{0, static_cast<uint8_t>(k), 1};
        for (int b = 0; b < k; ++b) {
            const int next = ((pattern >> b) & 1) ? nodes[node].Child1 : nodes[node].Child0;
            if (next == -1) {
                e = PeekEntry{0, static_cast<uint8_t>(b + 1), 2};
                break;
            }
            node = next;
            if (nodes[node].Symbol != -1) {
                e = PeekEntry{nodes[node].Symbol, static_cast<uint8_t>(b + 1), 0};
                break;
            }
        }
        if (e.kind == 1) e.target = static_cast<int16_t>(node);
        table[pattern] = e;
    }
    return table;
}

// Decodes the data section from byte dataStart into o, at most cap symbols; returns how many it made.
// The walk stops quietly where the input ends. Inlined, as the encoder's loops are.
[[gnu::always_inline]] inline size_t DecodeSymbols(std::span<const uint8_t> data, size_t dataStart,
                                                   const HuffmanNode (&nodes)[kHe3MaxNodes],
                                                   const std::vector<PeekEntry>& table, int k, uint8_t* const o,
                                                   const size_t cap) {
    const uint8_t* in = data.data();
    const size_t size = data.size();
    const size_t endBit = size * 8;
    const uint64_t mask = (uint64_t{1} << k) - 1;
    size_t produced = 0;
    size_t pos = dataStart * 8;
    int node = 0; // walk state carried across the fast and slow paths
    // Fast path: at the root, with 8 readable bytes at the current position.
    while (produced < cap) {
        if (node == 0 && (pos >> 3) + 8 <= size) {
            // One load gives at least 57 bits: decode symbols from the register while k bits remain.
            uint64_t bits = Load64LE(in + (pos >> 3)) >> (pos & 7);
            int available = 64 - static_cast<int>(pos & 7);
            while (available >= k && produced < cap) {
                const PeekEntry& e = table[bits & mask];
                if (e.kind == 2) Corrupt("a code leads to a missing branch of the tree");
                bits >>= e.bits;
                available -= e.bits;
                pos += e.bits;
                if (e.kind == 1) {
                    node = e.target; // a long code: the slow path walks on from here
                    break;
                }
                o[produced++] = static_cast<uint8_t>(e.target);
            }
            continue;
        }
        // Slow path: one bit at a time.
        if (pos >= endBit) break;
        const int bit = (in[pos >> 3] >> (pos & 7)) & 1;
        ++pos;
        const int next = bit ? nodes[node].Child1 : nodes[node].Child0;
        if (next == -1) Corrupt("a code leads to a missing branch of the tree");
        node = next;
        if (nodes[node].Symbol != -1) {
            o[produced++] = static_cast<uint8_t>(nodes[node].Symbol);
            node = 0;
        }
    }
    return produced;
}

uint8_t XorOf(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    for (size_t at = 0; at < n; ++at)
        x ^= p[at];
    return x;
}

// The bytes data's container holds, into out (empty), which is taken straight by the caller; false when
// the check byte disagrees with them.
template <class Out> bool DecodeContainer(std::span<const uint8_t> data, Out& out) {
    const size_t size = data.size();
    Header h;
    switch (ReadHeader(data, h)) {
    case Form::Stored:
        out.resize(size - 4);
        if (size > 4) std::memcpy(BytesOf(out), data.data() + 4, size - 4); // an empty vector has no data()
        return true;
    case Form::Verbatim:
        out.resize(size);
        std::memcpy(BytesOf(out), data.data(), size);
        return true;
    case Form::Huffman:
        break;
    }
    std::vector<BitCode> codes(256);
    const size_t dataStart = ReadCodes(data, h.m, codes);
    HuffmanNode nodes[kHe3MaxNodes];
    const int k = std::clamp(RebuildTree(codes, nodes), 1, 11);
    const std::vector<PeekEntry> table = BuildPeekTable(nodes, k);
    // Every symbol takes at least one bit, so the data section bounds the output.
    const size_t cap = std::min<size_t>(static_cast<size_t>(h.n), (size - dataStart) * 8);
    out.resize(cap);
    const size_t produced = DecodeSymbols(data, dataStart, nodes, table, k, BytesOf(out), cap);
    out.resize(produced);
    return XorOf(BytesOf(out), produced) == h.check;
}

std::span<const uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

bool He3Decode(std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    const bool agrees = DecodeContainer(std::span<const uint8_t>(data), out);
    data.swap(out);
    return agrees;
}

std::string He3CompressText(std::string_view text) {
    std::string out;
    AppendContainer(BytesOf(text), out);
    return out;
}

void He3AppendCompressedText(std::string& out, std::string_view text) {
    AppendContainer(BytesOf(text), out);
}

std::string He3DecompressText(std::string_view container, bool* checkAgrees) {
    std::string out;
    const bool agrees = DecodeContainer(BytesOf(container), out);
    if (checkAgrees) *checkAgrees = agrees;
    return out;
}

} // namespace quillmark
