/*
 * Exercises the HE3 codec through helpers that copy their input, encode or decode it in place, and
 * keep the decoder's check-byte result in a file-level flag that SetUp resets before each test. A
 * container starts with a four-byte H E _ CR frame whose third byte selects the stored form, which
 * has raw bytes after it, or the Huffman form. The Huffman form holds a check byte, a
 * little-endian 32-bit n, a 16-bit symbol count m, m value/length pairs, then packed codes and
 * data. Tests pin exact containers, round-trip varied inputs, and feed malformed or hostile
 * headers that must throw He3Error or stop at the input's end.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "he3/he3.h"

using namespace quillmark;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(Bytes b) {
    // The argument is taken by value, so the caller's bytes stay unchanged while He3Encode
    // rewrites this copy.
    He3Encode(b);
    return b;
}

// Whether the last Decode's check byte agreed with its data.
bool checkAgreed = true;

Bytes Decode(Bytes b) {
    // If He3Decode throws, the flag keeps its earlier value, so it is only meaningful after a
    // decode that returned.
    checkAgreed = He3Decode(b);
    return b;
}

Bytes Of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class He3 : public ::testing::Test {
protected:
    // Resetting here stops a false result from an earlier test from carrying into a later one.
    void SetUp() override { checkAgreed = true; }
};

} // namespace

TEST_F(He3, KnownContainers) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes container;
    } cases[] = {
        {"empty", {}, {0x48, 0x45, 0x30, 0x0D}},
        {"one repeated value is stored", Of("aaaa"), {0x48, 0x45, 0x30, 0x0D, 0x61, 0x61, 0x61, 0x61}},
        {"abc",
         Of("abc"),
         {0x48, 0x45, 0x33, 0x0D, 0x60, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x02, 0x62, 0x02, 0x63, 0x01, 0x0D,
          0x0D}},
    };
    // Empty input and "aaaa" both come out in the stored form. For abc, the check byte 0x60 is
    // 0x61^0x62^0x63, and n=3 and m=3 sit at offsets 5 and 9. The pairs give lengths 2, 2 and 1,
    // so both the five code bits and the five data bits fit in one byte each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.input), c.container);
        EXPECT_EQ(Decode(c.container), c.input);
        EXPECT_TRUE(checkAgreed);
    }
}

TEST_F(He3, AllByteValuesStillTakeTheHuffmanForm) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    const Bytes c = Encode(all);
    // 11 header bytes + 256 pairs × 2 = 512, + 256 codes × 8 bits = 256 bytes of codes, + 256
    // symbols × 8 bits = 256 data bytes, giving 1035.
    ASSERT_EQ(c.size(), 1035u);
    EXPECT_EQ(c[2], 0x33);
    EXPECT_EQ(c[4], 0x00); // XOR of 0..255
    EXPECT_EQ(c[5], 0x00); // n = 256
    EXPECT_EQ(c[6], 0x01);
    EXPECT_EQ(c[9] | c[10] << 8, 256); // m
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(c[11 + 2 * v], v);
        EXPECT_EQ(c[12 + 2 * v], 8) << v;
    }
    EXPECT_EQ(Decode(c), all);
}

TEST_F(He3, StoredFormDecodesWhatFollowsTheFrame) {
    EXPECT_EQ(Decode({0x48, 0x45, 0x30, 0x0D, 1, 2, 3, 0, 255}), (Bytes{1, 2, 3, 0, 255}));
    EXPECT_EQ(Decode({0x48, 0x45, 0x30, 0x0D}), Bytes{});
}

TEST_F(He3, UnknownVersionIsTheIdentificationError) {
    try {
        // Only the version byte differs from a valid frame, and that alone raises the
        // identification error.
        Decode({0x48, 0x45, 0x37, 0x0D, 0, 0, 0, 0, 0, 0, 0});
        FAIL() << "no error";
    } catch (const He3Error& e) {
        EXPECT_EQ(e.Source, "HuffmanDecode()");
        EXPECT_EQ(e.Description,
                  "The data either was not compressed with HE3 or is corrupt (identification string not found)");
    }
}

TEST_F(He3, AlteredCheckByteReturnsDataAndSaysSo) {
    const Bytes text = Of("The quick brown fox jumps over the lazy dog");
    Bytes c = Encode(text);
    // Only the check byte changes, so the decoded data is unaffected and only the returned flag
    // reports the mismatch.
    c[4] ^= 0x01;
    EXPECT_EQ(Decode(c), text);
    EXPECT_FALSE(checkAgreed);
}

TEST_F(He3, ZeroLengthHeaderLeavesTheInput) {
    // With n = 0, the whole container is returned as it stands rather than an empty result.
    const Bytes c = {0x48, 0x45, 0x33, 0x0D, 0, 0, 0, 0, 0};
    EXPECT_EQ(Decode(c), c);
}

TEST_F(He3, ForeignFrameIsDecodedAsHuffman) {
    // Without the H E _ CR frame there is no check: the fields are read at the same offsets.
    Bytes c = Encode(Of("abc"));
    c[0] = 'X';
    c[3] = 'Y';
    EXPECT_EQ(Decode(c), Of("abc"));
}

TEST_F(He3, RoundTripsManyShapes) {
    std::mt19937 rng(1234);
    // Sizes straddle 255, 256 and 257, where the count fields cross byte boundaries.
    for (int size : {1, 2, 3, 7, 64, 255, 256, 257, 1000, 4096, 65536, 100000}) {
        for (int alphabet : {2, 3, 17, 256}) {
            SCOPED_TRACE(testing::Message() << size << " bytes over " << alphabet << " values");
            // Skewed frequencies give long codes; a uniform alphabet gives flat ones.
            std::geometric_distribution<int> skew(0.3);
            Bytes in(size);
            for (auto& b : in)
                b = static_cast<uint8_t>(alphabet == 256 ? rng() : skew(rng) % alphabet);
            const Bytes c = Encode(in);
            EXPECT_EQ(Decode(c), in);
            EXPECT_TRUE(checkAgreed);
        }
    }
}

TEST_F(He3, LongCodesRoundTrip) {
    // Fibonacci frequencies give the deepest tree a given size allows.
    Bytes in;
    long a = 1, b = 1;
    // Twenty-four Fibonacci counts total 121392 bytes.
    for (int v = 0; v < 24; ++v) {
        in.insert(in.end(), static_cast<size_t>(a), static_cast<uint8_t>(v));
        const long next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(in.begin(), in.end(), std::mt19937(5));
    const Bytes c = Encode(in);
    int longest = 0;
    // m is read from offsets 9 and 10, and each length byte is the second of a pair starting at
    // offset 11.
    const int m = c[9] | c[10] << 8;
    for (int k = 0; k < m; ++k)
        longest = std::max<int>(longest, c[12 + 2 * k]);
    EXPECT_GE(longest, 20);
    EXPECT_EQ(Decode(c), in);
}

TEST_F(He3, MalformedContainersFailWithAnError) {
    const Bytes abc = Encode(Of("abcabcabd"));
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {0x48, 0x45, 0x33}},
        {"header cut", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0}},
        {"no symbol count", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0, 0, 1}},
        {"negative n", {0x48, 0x45, 0x33, 0x0D, 0, 0, 0, 0, 0x80, 0, 0}},
        {"negative m", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0, 0, 0, 0x80}},
        {"symbol table past the end", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0, 0, 2, 0, 0x61, 1}},
        {"code section past the end", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0, 0, 1, 0, 0x61, 200, 0xFF}},
        // 'a' = 0, data bit 1 leads to a missing child.
        {"walk to a missing child", {0x48, 0x45, 0x33, 0x0D, 0, 5, 0, 0, 0, 1, 0, 0x61, 1, 0x00, 0x01}},
        // No codes at all: the first data bit falls off the root.
        {"empty tree", {0x48, 0x45, 0x33, 0x0D, 0, 1, 0, 0, 0, 0, 0, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Decode(c.data), He3Error);
    }
    // Decoding a valid container after all the failures shows that a throw leaves nothing behind
    // that breaks later decodes.
    EXPECT_EQ(Decode(abc), Of("abcabcabd"));
}

TEST_F(He3, TreeOfMoreThan512NodesIsRefused) {
    // Three values with disjoint 200-bit paths need 600 nodes.
    Bytes c = {0x48, 0x45, 0x33, 0x0D, 0, 1, 0, 0, 0, 3, 0, 1, 200, 2, 200, 3, 200};
    Bytes codes(75, 0);
    for (int k = 0; k < 25; ++k)
        codes[k] = 0x00; // value 1: all zeros
    for (int k = 25; k < 50; ++k)
        codes[k] = 0xFF; // value 2: all ones
    for (int k = 50; k < 75; ++k)
        codes[k] = 0x55; // value 3: alternating
    c.insert(c.end(), codes.begin(), codes.end());
    c.push_back(0);
    EXPECT_THROW(Decode(c), He3Error);
}

TEST_F(He3, HostileLengthIsBoundedByTheInput) {
    // n = 2^31 - 1 with 2 data bytes: at most 16 symbols can come out, and do.
    const Bytes c = {0x48, 0x45, 0x33, 0x0D, 1, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0x61, 1, 0x62, 1, 0x02, 0x00, 0xFF};
    const Bytes out = Decode(c);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_FALSE(checkAgreed);
}

TEST_F(He3, TruncatedDataSectionGivesWhatWasDecoded) {
    const Bytes text = Of("mississippi river banks");
    Bytes c = Encode(text);
    // Cutting three bytes removes the tail of the data section, so decoding must return a prefix
    // of the original text.
    c.resize(c.size() - 3);
    const Bytes out = Decode(c);
    ASSERT_LT(out.size(), text.size());
    EXPECT_EQ(out, Bytes(text.begin(), text.begin() + static_cast<long>(out.size())));
}

TEST_F(He3, TextEntryPointsKeepEveryByte) {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    // Doubling the string makes every char value, including NUL and the high ones, appear twice.
    s += s;
    EXPECT_EQ(He3DecompressText(He3CompressText(s)), s);
}
