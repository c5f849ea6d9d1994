/*
 * Tests the path helpers, which split a path into folder, file name and extension and check
 * whether a file exists, and tests the CP1252 and UTF-8 conversions. Each case table is walked
 * with a trace so that a failure names its input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hiding/cp1252.h"
#include "workspace/paths.h"

using namespace quillmark;

TEST(Paths, CutIntoFolderNameAndExtension) {
    struct Case {
        const char* path;
        const char* extension;
        const char* folder;
        const char* withoutExtension;
        const char* fileName;
    } cases[] = {
        {"/pics/photo.JPG", "jpg", "/pics/", "/pics/photo", "photo.JPG"},
        {"/pics/photo", "", "/pics/", "/pics/photo", "photo"},
        {"/pics/photo.", "", "/pics/", "/pics/photo", "photo."},
        {"/my.pics/photo", "pics/photo", "/my.pics/", "/my", "photo"},
        {"photo.gif", "gif", "", "photo", "photo.gif"},
        {"/photo.bmp", "bmp", "", "/photo", "photo.bmp"},
        {"/pics/", "", "/pics/", "/pics/", ""},
        {"", "", "", "", ""},
        {"/a/b.tar.GZ", "gz", "/a/", "/a/b.tar", "b.tar.GZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetExtension(c.path), c.extension);
        EXPECT_EQ(GetFolder(c.path), c.folder);
        EXPECT_EQ(RemoveExtension(c.path), c.withoutExtension);
        EXPECT_EQ(GetFileName(c.path), c.fileName);
    }
}

TEST(Paths, FileExists) {
    const auto dir = std::filesystem::temp_directory_path() / "quillmark-paths-test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "present.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(file.string()));
    // An empty path counts as absent rather than as an error.
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists((dir / "absent.txt").string()));
    EXPECT_FALSE(FileExists((dir / "no-such-folder" / "x.txt").string()));
    EXPECT_FALSE(FileExists(dir.string())); // a folder has no file length
    std::filesystem::remove_all(dir);
}

TEST(Cp1252, EveryByteRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string utf8 = Cp1252ToUtf8(all);
    const Cp1252Result back = Utf8ToCp1252(utf8);
    // All 256 byte values survive the trip through UTF-8 and back, so none is reported as
    // unencodable.
    EXPECT_FALSE(back.bad.has_value());
    EXPECT_EQ(back.bytes, all);
}

TEST(Cp1252, KnownCharacters) {
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC").bytes, "\x80");           // euro sign
    EXPECT_EQ(Utf8ToCp1252("\xC3\xA9t\xC3\xA9").bytes, "\xE9t\xE9"); // été
    EXPECT_EQ(Utf8ToCp1252("\xE2\x80\x9Cq\xE2\x80\x9D").bytes, "\x93q\x94");
    EXPECT_EQ(Cp1252ToUtf8("\x9F"), "\xC5\xB8"); // Ÿ
}

TEST(Cp1252, ReportsTheFirstCharacterItCannotHold) {
    const Cp1252Result r = Utf8ToCp1252("ok \xE2\x9C\x93 and \xE4\xB8\xAD"); // check mark, then a CJK character
    ASSERT_TRUE(r.bad.has_value());
    EXPECT_EQ(*r.bad, U'\u2713');
    // Only the first unencodable character is reported. The CJK one after it is ignored. Its index
    // is 3 because "ok " comes before it.
    EXPECT_EQ(r.badIndex, 3u);
    EXPECT_EQ(DescribeCharacter(*r.bad), "U+2713 \"\xE2\x9C\x93\"");
}

TEST(Cp1252, InvalidUtf8BecomesReplacementCharacters) {
    const std::u32string d = DecodeUtf8("a\xC3(\xF0\x9F\x98\x80\xED\xA0\x80");
    // The lone lead byte \xC3 before '(' gives one replacement character. The encoded surrogate ED
    // A0 80 gives three, one for each byte.
    EXPECT_EQ(d, (std::u32string{U'a', 0xFFFD, U'(', 0x1F600, 0xFFFD, 0xFFFD, 0xFFFD}));
}
