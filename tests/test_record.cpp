/*
 * Checks the bytes that RecordWithoutFile and RecordHead write and how ParseRecord splits any
 * record into text, file state, file name and file bytes. Writer output is compared byte for byte,
 * then a table of good, damaged and crafted records goes through ParseRecord field by field. The
 * cases pin its rules: the first FILE marker counts, the text stops at its first NUL, the leading
 * marker is not checked, a name with no closing NUL gives NameUnending, and a lone byte after the
 * marker gives no file.
 */
#include <gtest/gtest.h>

#include <string>

#include "hiding/record.h"

using namespace quillmark;

namespace {

using namespace std::string_literals;

// Gives each RecordFile its name so a mismatch in the Parsing table prints readable values; "?" is
// returned only for a value outside the three enumerators.
std::string Describe(RecordFile f) {
    switch (f) {
    case RecordFile::None:
        return "None";
    case RecordFile::Present:
        return "Present";
    case RecordFile::NameUnending:
        return "NameUnending";
    }
    return "?";
}

// The records a writer makes, byte for byte.
TEST(Record, BuiltBytes) {
    EXPECT_EQ(RecordWithoutFile(""), "TEXT\0\0FILE\0\0"s);
    EXPECT_EQ(RecordWithoutFile("Hi\r\nyou"), "TEXT\0Hi\r\nyouFILE\0\0"s);
    EXPECT_EQ(RecordHead("", "a.txt"), "TEXT\0\0FILE\0a.txt\0"s);
    // RecordHead stops after the name's NUL and the caller appends the file bytes, so bytes
    // holding NULs, as here, follow unchanged.
    EXPECT_EQ(RecordHead("note", "a.txt") + "x\0y"s, "TEXT\0noteFILE\0a.txt\0x\0y"s);
}

// Every form a reader meets, the writer's and the damaged or crafted ones, and what it makes of them.
TEST(Record, Parsing) {
    struct Case {
        const char* name;
        std::string record;
        std::string text;
        RecordFile file;
        std::string fileName;
        std::string fileBytes;
    } cases[] = {
        {"text only", RecordWithoutFile("hello"), "hello", RecordFile::None, "", ""},
        {"nothing", RecordWithoutFile(""), "", RecordFile::None, "", ""},
        {"text and file", RecordHead("see file", "f.bin") + "\0\x01\xff"s, "see file", RecordFile::Present, "f.bin",
         "\0\x01\xff"s},
        {"file only", RecordHead("", "f.bin") + "data", "", RecordFile::Present, "f.bin", "data"},
        {"file without bytes", RecordHead("t", "f.bin"), "t", RecordFile::Present, "f.bin", ""},
        {"text ending in FILE", RecordWithoutFile("xFILE"), "xFILE", RecordFile::None, "", ""},
        {"file bytes hold a marker", RecordHead("t", "f") + "FILE\0x"s, "t", RecordFile::Present, "f", "FILE\0x"s},
        // Damaged or crafted records.
        {"empty", "", "", RecordFile::None, "", ""},
        {"only the text marker", "TEXT\0"s, "", RecordFile::None, "", ""},
        {"text marker unchecked", "XXXX\0abcFILE\0\0"s, "abc", RecordFile::None, "", ""},
        {"no file marker", "TEXT\0some text"s, "", RecordFile::None, "", ""},
        {"marker first", "TEXT\0FILE\0n\0b"s, "", RecordFile::Present, "n", "b"},
        {"text ends at its NUL", "TEXT\0ab\0cdFILE\0\0"s, "ab", RecordFile::None, "", ""},
        {"one byte after the marker", "TEXT\0tFILE\0x"s, "t", RecordFile::None, "", ""},
        {"name has no end", "TEXT\0tFILE\0name"s, "t", RecordFile::NameUnending, "", ""},
        {"empty name", "TEXT\0tFILE\0\0x"s, "t", RecordFile::Present, "", "x"},
        {"first marker counts", "TEXT\0tFILE\0a\0FILE\0b\0c"s, "t", RecordFile::Present, "a", "FILE\0b\0c"s},
    };
    // SCOPED_TRACE tags every failure with the case name, and the enum is compared through
    // Describe so a failure shows names, not numbers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordParts p = ParseRecord(c.record);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(Describe(p.file), Describe(c.file));
        EXPECT_EQ(p.fileName, c.fileName);
        EXPECT_EQ(p.fileBytes, c.fileBytes);
    }
}

} // namespace
