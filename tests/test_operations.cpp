// The hide, read and erase operations end to end: real picture decoding and real files in a temporary
// folder, with a scripted host standing in for the window.
#include <gtest/gtest.h>

#include <QBuffer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fake_host.h"
#include "he3/he3.h"
#include "hiding/cp1252.h"
#include "hiding/operations.h"
#include "hiding/payload_limits.h"
#include "image_files.h"
#include "morva/entropy.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "plain/placement.h"
#include "platform/image_qt.h"
#include "posix/files.h"
#include "strong/jpeg_side_info.h"
#include "workspace/paths.h"

using namespace quillmark;
using namespace quillmark::testing;
namespace fs = std::filesystem;

namespace {

using Operation = Outcome (*)(OperationContext&);

// The product's fixed texts, typos included.
const std::string kCrLf2 = "\r\n\r\n";
// Asked before a carrier that is not a bitmap is saved as a bitmap twin, with Yes, No and Cancel.
// Yes deletes the source, No keeps it, and Cancel stops the hide with the source untouched.
std::string M1(const std::string& bmp, const std::string& source) {
    return "The data will be saved as bitmap named \"" + bmp + "\"." + kCrLf2 +
           "Dou you want to delete the original file \"" + source + "\"?";
}
// Shown with OK and Cancel when the twin's name already exists; only OK lets the hide overwrite
// it.
std::string M2(const std::string& bmp) {
    return "\"" + bmp + "\" already exists. Quillmark will overwrite this file.";
}
// Shown for an empty attachment: the hide still completes and the record carries only the text.
std::string M3(const std::string& name) {
    return "\"" + name + "\" doesn't contain any information and will not be inserted.";
}
// The refusal when the sealed length fails the capacity rule; nothing is written.
const std::string kM4 =
    "Image too small to store all data.\r\nPlease select a larger image or decrease the amount of data to save.";
// The refusal when the length passes the rule but placement runs out of positions while writing.
const std::string kM5 = "Image too small to store all data.\r\n\r\nData merge overflow.";
const std::string kM6 = "Saving data in image aborted by user.";
// A hide that cannot read its attachment reports the file name and the system's reason.
std::string F1(const std::string& name, const std::string& why) {
    return "Failed reading data from " + name + "\r\n\r\n" + why;
}
// A failed save of the carrier or its twin; the reason is the system's text or the
// changed-during-run text.
std::string F2(const std::string& name, const std::string& why) {
    return "Failed saving " + name + kCrLf2 + why;
}
// The one text every unreadable carrier gives: wrong passphrase, erased data, no data, an
// impossible length, or a damaged strong frame.
std::string R1(const std::string& name) {
    return "Failed reading the data from " + name + kCrLf2 + "This may be caused by the following:" + kCrLf2 +
           "- Wrong passphraze or passphraze contains errors.\r\n"
           "- The data in the image contains errors or is corrupted.\r\n"
           "- The image doesn't contain any data.";
}
const std::string kR2 = "Reading data from image aborted by user.";
// Asked before an extracted file is saved. Yes saves it in the carrier's folder, No opens the
// folder chooser, and Cancel saves nothing.
std::string R3(const std::string& file) {
    return "Save \"" + file + "\" in the same folder as the carrier image?";
}
// Title of the folder chooser shown after No to R3.
std::string R4(const std::string& file) {
    return "Select folder to save " + file;
}
// Erase refuses a carrier that is not a bitmap, since only bitmaps carry data here.
std::string E1(const std::string& name) {
    return "Cannot erase data from \"" + name + "\"" + kCrLf2 + "This file is no data carrier image.";
}
// Erase's Escape message, shown with an exclamation icon, unlike the hide's and read's information
// icon.
const std::string kE2 = "Erasing data from image cancelled by user.\r\n\r\nNo data was removed.";
std::string E3(const std::string& name) {
    return "Erasing data from \"" + name + "\" completed.";
}
// A failed erase save; the erase case below appends a notice that part of the file may already be
// overwritten.
std::string FE(const std::string& name, const std::string& why) {
    return "Failed erasing data from " + name + "\r\n\r\n" + why;
}
// A failed save of the extracted file, whether the system refused or the hidden name was unusable.
std::string FS(const std::string& why) {
    return "Failed saving the extracted file." + kCrLf2 + why;
}
// A carrier that cannot be decoded, or a strong derivation that cannot get its memory, is reported
// with this text.
std::string LoadFailure(const std::string& why) {
    return "Failed loading the source image.\r\n\r\n" + why;
}
// Asked with Yes and No when a different file already sits where the extracted file would go.
std::string Replace(const std::string& target) {
    return "\"" + target + "\" already exists." + kCrLf2 + "Do you want to replace it with the hidden file?";
}
// Shown before R3 when a hidden name had to be changed; the reason defaults to the path case.
std::string Renamed(const std::string& hidden, const std::string& saved,
                    const std::string& why = "which is not a plain file name") {
    return "The hidden file is named \"" + hidden + "\", " + why + "." + kCrLf2 + "It will be saved as \"" + saved +
           "\".";
}
// The operations' messages end with these system texts, so building them the same way keeps the
// expectations equal on any system language.
const std::string kNoSpace = std::strerror(ENOSPC);
const std::string kNoFile = std::strerror(ENOENT);

// Builds a record as the hide stores it: "TEXT", NUL, the text or a lone NUL when empty, then
// "FILE", NUL, and then either one NUL or the name, NUL and bytes. For example, Record("") is
// "TEXT\0\0FILE\0\0".
std::string Record(const std::string& text, const std::string& name = "", const std::string& bytes = "") {
    std::string r = std::string("TEXT") + '\0' + (text.empty() ? std::string(1, '\0') : text) + "FILE" + '\0';
    if (name.empty()) return r + '\0';
    return r + name + '\0' + bytes;
}

// The count is asserted first and prints every text shown, so the loop below never indexes past
// either list.
void ExpectMessages(const FakeHost& h, const std::vector<ShownMessage>& expected) {
    ASSERT_EQ(h.messages.size(), expected.size()) << ::testing::PrintToString(h.Texts());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(h.messages[i].text, expected[i].text);
        EXPECT_EQ(h.messages[i].buttons, expected[i].buttons);
        EXPECT_EQ(h.messages[i].icon, expected[i].icon);
    }
}

// Answers every draw with 0: with an empty entropy pool the salt block is then 32 bytes long.
class ZeroRandom : public RandomSource {
public:
    // Ignores the bound, so every draw comes out as the lowest choice and salt lengths become
    // predictable.
    uint32_t Below(uint32_t) override { return 0; }
};

// Each test shares one workspace, codec and file system. Every Run builds a fresh context over
// them, so what one run writes into ws is what the next run sees.
class Operations : public ::testing::Test {
protected:
    // The passphrase every hide and read uses unless a case sets another.
    const std::string pass = "Tulip garden 42";
    Workspace ws;
    QtImageCodec codec;
    // The file system whose test hooks are used below: a byte limit after which writes fail, a
    // lock wait, a step callback and folder pinning.
    PosixFileSystem files;

    // Every failed plain read goes on to a strong attempt: at the product's cost each would take a third
    // of a second. The product's cost is pinned by the strong seal's known-answer test.
    void SetUp() override {
        // A fresh entropy pool for each test, so a salt block drawn with ZeroRandom has the
        // 32-byte length the tests count on.
        ResetEntropy(Entropy());
        SetStrongCostForTesting(1, 8192);
    }
    void TearDown() override {
        // Drops a random source a test installed from its own stack, which would otherwise outlive
        // it, and clears the cost override.
        SetRandomSourceForTesting(nullptr);
        SetStrongCostForTesting(0, 0);
    }

    // The context holds references, so changes the operation makes to ws, the host or the files
    // stay visible after it returns.
    Outcome Run(Operation op, FakeHost& h) {
        OperationContext ctx{ws, h, codec, files};
        return op(ctx);
    }

    // Hides text (and the file at attached, if any) in the carrier at path; the run must succeed quietly.
    void Hide(const std::string& path, const std::string& text, const std::string& attached = "") {
        // Starts from a fresh workspace, so a hide is made in the form a new workspace chooses.
        // Tests wanting the strong form set it after Hide.
        ws = Workspace();
        ws.CarrierPath = path;
        ws.AttachedPath = attached;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = text;
        ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done) << ::testing::PrintToString(h.Texts());
        ASSERT_TRUE(h.messages.empty()) << ::testing::PrintToString(h.Texts());
    }

    // The record hidden in the carrier at path under passphrase p, or "" when there is none.
    std::string HiddenRecord(const std::string& path, const std::string& p) {
        CarrierCanvas c;
        std::string error;
        if (!codec.DecodeImage(path, c, error)) return "decode failed: " + error;
        PositionGenerator g;
        StartPlacement(g, c, p);
        int64_t l = 0;
        // The length comes in three bytes, low byte first: 0x10, 0x02, 0x00 give 0x0210 = 528.
        for (int k = 0; k < 3; ++k)
            l |= int64_t{ReadDataByte(g, c)} << (8 * k);
        // A length the carrier cannot hold counts as no record, the same way an erased or
        // never-written carrier does.
        if (!PayloadFits(l, c.W, c.H)) return "";
        std::string sealed;
        for (int64_t k = 0; k < l; ++k)
            sealed += static_cast<char>(ReadDataByte(g, c));
        // A damaged sealed body may throw He3Error instead of returning a status, and both end as
        // no record.
        try {
            const Unsealed r = UnsealPayload(sealed);
            return r.UnsealStatus == kUnsealOk ? r.Data : "";
        } catch (const He3Error&) {
            return "";
        }
    }

    // Places a hand-made record in a fresh carrier, as any tool could.
    void CraftCarrier(const std::string& path, const std::string& record, int w = 100, int h = 80) {
        CarrierCanvas c = PatternCanvas(w, h);
        const std::string sealed = SealPayload(record);
        PositionGenerator g;
        StartPlacement(g, c, pass);
        // The length header is written first, three bytes low first, exactly as HiddenRecord reads
        // it back.
        for (int k = 0; k < 3; ++k)
            WriteDataByte(g, c, static_cast<uint8_t>(sealed.size() >> (8 * k)));
        for (char b : sealed)
            WriteDataByte(g, c, static_cast<uint8_t>(b));
        // Any overflow means the crafted record did not fit the 100 x 80 default, and the carrier
        // would be useless.
        ASSERT_EQ(g.PositionOverflow, 0);
        SaveBmp(c, path);
    }

    CarrierCanvas Decode(const std::string& path) {
        CarrierCanvas c;
        std::string error;
        // EXPECT rather than ASSERT: a failed decode is reported and the empty canvas returned
        // lets the test go on.
        EXPECT_TRUE(codec.DecodeImage(path, c, error)) << error;
        return c;
    }
};

// Equal in everything but the low bit of each channel.
void ExpectSameButLowBits(const CarrierCanvas& a, const CarrierCanvas& b) {
    ASSERT_EQ(a.W, b.W);
    ASSERT_EQ(a.H, b.H);
    for (size_t i = 0; i < a.Bgr.size(); ++i)
        ASSERT_EQ(a.Bgr[i] | 1, b.Bgr[i] | 1) << "channel byte " << i;
}

// Compares the fields the operations can change; a cancelled run is expected to differ from its
// start only in LastAnswer.
void ExpectSameWorkspace(const Workspace& a, const Workspace& b) {
    EXPECT_EQ(a.CarrierPath, b.CarrierPath);
    EXPECT_EQ(a.AttachedPath, b.AttachedPath);
    EXPECT_EQ(a.Passphrase, b.Passphrase);
    EXPECT_EQ(a.TextChanged, b.TextChanged);
    EXPECT_EQ(a.CancelRequested, b.CancelRequested);
    EXPECT_EQ(a.LastAnswer, b.LastAnswer);
    EXPECT_EQ(a.CarrierWidth, b.CarrierWidth);
    EXPECT_EQ(a.CarrierHeight, b.CarrierHeight);
}

} // namespace

// The text is converted to Windows-1252 with CR LF line breaks: U+2014 becomes 0x97, é becomes
// 0xE9, and a name's ï becomes 0xEF.
TEST_F(Operations, RecordShapesRoundTrip) {
    std::string allBytes;
    for (int i = 0; i < 512; ++i)
        allBytes += static_cast<char>(i & 0xFF);
    struct Case {
        const char* name;
        std::string text;     // as typed (UTF-8, '\n')
        std::string fileName; // UTF-8, "" = no file
        std::string fileBytes;
        std::string record; // as hidden: Windows-1252, CR LF
    } cases[] = {
        {"text with line breaks", "Dear Ann,\nthe key is under the mat.\n\n\u2014 Bob, caf\u00e9\n", "", "",
         Record("Dear Ann,\r\nthe key is under the mat.\r\n\r\n\x97 Bob, caf\xe9\r\n")},
        {"text and a binary file", "see attachment", "all bytes.bin", allBytes,
         Record("see attachment", "all bytes.bin", allBytes)},
        {"file only", "", "na\u00efve.txt", std::string("x\0y", 3), Record("", "na\xefve.txt", std::string("x\0y", 3))},
        {"both empty", "", "", "", Record("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(120, 100), carrier);
        const CarrierCanvas original = Decode(carrier);
        std::string attached;
        if (!c.fileName.empty()) {
            fs::create_directory(d / "src");
            attached = d / ("src/" + c.fileName);
            WriteBytes(attached, c.fileBytes);
        }

        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.AttachedPath = attached;
        ws.Passphrase = pass;
        // Set before the hide, so the test can see a successful hide clear it.
        ws.TextChanged = true;
        FakeHost w(ws);
        w.text = c.text;
        ASSERT_EQ(Run(WriteDataToImage, w), Outcome::Done);
        ExpectMessages(w, {});
        EXPECT_FALSE(ws.TextChanged);
        EXPECT_EQ(ws.CarrierPath, carrier);
        // The host is told to load the carrier once after a successful hide.
        EXPECT_EQ(w.loadCarrierCalls, 1);
        EXPECT_EQ(HiddenRecord(carrier, pass), c.record);
        // Hiding changed nothing but bit 0 of each channel byte.
        ExpectSameButLowBits(original, Decode(carrier));

        // Cleared so that after the read it names the extracted file, or stays empty when there is
        // none.
        ws.AttachedPath.clear();
        ws.TextChanged = true;
        FakeHost r(ws);
        // Stale text shows that the read replaces the window's text instead of adding to it.
        r.text = "stale text";
        // A hidden file makes the read ask R3; answering Yes saves it in the carrier's folder.
        if (!c.fileName.empty()) r.answers = {kAnswerYes};
        ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(ws.TextChanged);
        // Told to show the attachment once on every successful read, even when there is none.
        EXPECT_EQ(r.showAttachedCalls, 1);
        if (c.fileName.empty()) {
            ExpectMessages(r, {});
            EXPECT_EQ(ws.AttachedPath, "");
        } else {
            ExpectMessages(r, {{R3(c.fileName), MsgButtons::YesNoCancel, MsgIcon::Question}});
            // LastAnswer holds the answer as its number in text, here the Yes that R3 received.
            EXPECT_EQ(ws.LastAnswer, "6");
            // Saved in the carrier's folder d, not in src, the folder it was hidden from.
            EXPECT_EQ(ws.AttachedPath, d / c.fileName);
            EXPECT_EQ(ReadBytes(d / c.fileName), c.fileBytes);
        }
    }
}

TEST_F(Operations, JpegAndGifCarriersAreSavedAsBitmaps) {
    for (const std::string ext : {"jpg", "gif"}) {
        for (const int answer : {kAnswerYes, kAnswerNo, kAnswerCancel}) {
            SCOPED_TRACE(ext + " answered " + std::to_string(answer));
            TempDir d;
            const std::string source = d / ("photo." + ext), bmp = d / "photo.bmp";
            if (ext == "jpg")
                SaveJpeg(PatternCanvas(64, 48), source);
            else
                SaveGif(64, 48, source);
            const std::string sourceBytes = ReadBytes(source);
            const CarrierCanvas shown = Decode(source);

            ws = Workspace();
            ws.CarrierPath = source;
            ws.Passphrase = pass;
            ws.TextChanged = true;
            // The whole workspace is kept, so a cancelled run can be checked to have changed
            // nothing but the answer it recorded.
            const Workspace before = ws;
            FakeHost h(ws);
            h.text = "converted";
            h.answers = {answer};
            const Outcome o = Run(WriteDataToImage, h);
            ExpectMessages(h, {{M1("photo.bmp", "photo." + ext), MsgButtons::YesNoCancel, MsgIcon::Question}});
            EXPECT_EQ(ws.LastAnswer, std::to_string(answer));

            // Cancel refuses the hide: no bitmap is created, the source keeps its bytes, and
            // LastAnswer records "2".
            if (answer == kAnswerCancel) {
                EXPECT_EQ(o, Outcome::Refused);
                Workspace expected = before;
                expected.LastAnswer = "2";
                ExpectSameWorkspace(ws, expected);
                EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"photo." + ext});
                EXPECT_EQ(ReadBytes(source), sourceBytes);
                continue;
            }
            EXPECT_EQ(o, Outcome::Done);
            EXPECT_EQ(ws.CarrierPath, bmp);
            EXPECT_FALSE(ws.TextChanged);
            EXPECT_EQ(h.loadCarrierCalls, 1);
            // Yes deletes the source and No keeps it, so the source exists exactly when the answer
            // was No.
            EXPECT_EQ(Exists(source), answer == kAnswerNo);
            if (answer == kAnswerNo) {
                EXPECT_EQ(ReadBytes(source), sourceBytes);
            }
            // The twin differs from the source's decoded pixels only in bit 0, so the conversion
            // keeps the picture as shown.
            ExpectSameButLowBits(shown, Decode(bmp));
            EXPECT_EQ(HiddenRecord(bmp, pass), Record("converted"));
        }
    }
}

TEST_F(Operations, ExistingBitmapTwinIsOverwrittenOnlyAfterOk) {
    for (const int answer : {kAnswerCancel, kAnswerOK}) {
        SCOPED_TRACE(answer);
        TempDir d;
        const std::string jpg = d / "photo.jpg", bmp = d / "photo.bmp";
        SaveJpeg(PatternCanvas(64, 48), jpg);
        WriteBytes(bmp, "an older bitmap");
        ws = Workspace();
        ws.CarrierPath = jpg;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "twin";
        // Answers are taken in the order questions come: No to M1, keeping the JPEG, then the
        // case's answer to M2.
        h.answers = {kAnswerNo, answer};
        const Outcome o = Run(WriteDataToImage, h);
        ExpectMessages(h, {{M1("photo.bmp", "photo.jpg"), MsgButtons::YesNoCancel, MsgIcon::Question},
                           {M2("photo.bmp"), MsgButtons::OKCancel, MsgIcon::Information}});
        EXPECT_EQ(ws.LastAnswer, std::to_string(answer));
        EXPECT_TRUE(Exists(jpg));
        // Cancel at M2 refuses the hide: the older bitmap keeps its bytes and the carrier stays
        // the JPEG.
        if (answer == kAnswerCancel) {
            EXPECT_EQ(o, Outcome::Refused);
            EXPECT_EQ(ReadBytes(bmp), "an older bitmap");
            EXPECT_EQ(ws.CarrierPath, jpg);
        } else {
            EXPECT_EQ(o, Outcome::Done);
            EXPECT_EQ(ws.CarrierPath, bmp);
            EXPECT_EQ(HiddenRecord(bmp, pass), Record("twin"));
        }
    }
}

TEST_F(Operations, UpperCaseBmpIsUsedInPlace) {
    TempDir d;
    // The extension is matched regardless of case: "photo.BMP" is hidden in place and no twin
    // appears.
    const std::string carrier = d / "photo.BMP";
    SaveBmp(PatternCanvas(64, 64), carrier);
    Hide(carrier, "capitals");
    EXPECT_EQ(ws.CarrierPath, carrier);
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"photo.BMP"});
    EXPECT_EQ(HiddenRecord(carrier, pass), Record("capitals"));

    // Erase runs on the workspace that Hide left, with the carrier path unchanged.
    FakeHost e(ws);
    EXPECT_EQ(Run(EraseDataFromImage, e), Outcome::Done);
    ExpectMessages(e, {{E3("photo.BMP"), MsgButtons::OK, MsgIcon::Information}});
    EXPECT_EQ(HiddenRecord(carrier, pass), "");
}

TEST_F(Operations, EmptyAttachmentIsLeftOutAndAVanishedOneFails) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(64, 64), carrier);
    // An empty file stores no name, so a name outside Windows-1252 (U+2713) does not matter for it.
    for (const std::string name : {"empty.dat", "leer \xe2\x9c\x93.dat"}) {
        SCOPED_TRACE(name);
        WriteBytes(d / name, "");
        // ws is not reset between the two names, so the second hide writes over the first in the
        // same carrier.
        ws.CarrierPath = carrier;
        ws.AttachedPath = d / name;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "hi";
        EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Done);
        // An empty file only raises M3, and the run is still Done with a record holding the text
        // alone.
        ExpectMessages(h, {{M3(name), MsgButtons::OK, MsgIcon::Information}});
        EXPECT_EQ(HiddenRecord(carrier, pass), Record("hi"));
    }

    const std::string hidden = ReadBytes(carrier);
    // A named attachment that does not exist fails the hide with the system's "no such file" text.
    // TextChanged stays true and the carrier's bytes are kept.
    ws.AttachedPath = d / "gone.dat";
    ws.TextChanged = true;
    FakeHost g(ws);
    g.text = "hi again";
    EXPECT_EQ(Run(WriteDataToImage, g), Outcome::Failed);
    ExpectMessages(g, {{F1("gone.dat", kNoFile), MsgButtons::OK, MsgIcon::Critical}});
    EXPECT_TRUE(ws.TextChanged);
    EXPECT_EQ(ReadBytes(carrier), hidden);
}

TEST_F(Operations, PayloadBeyondTheCarrierIsRefused) {
    std::string noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245 + 12345;
        noise += static_cast<char>(' ' + (seed >> 16) % 95); // compresses to well over 1534 bytes
    }
    struct Case {
        const char* name;
        std::string text;
        size_t fileSize;
    } cases[] = {
        {"attachment", "", 20000},
        {"text", noise, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp"; // 64 x 64 holds 1534 bytes
        SaveBmp(PatternCanvas(64, 64), carrier);
        const std::string before = ReadBytes(carrier);
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        ws.TextChanged = true;
        if (c.fileSize > 0) {
            ws.AttachedPath = d / "big.bin";
            // 20000 bytes is far past the 1534 that the 64 x 64 carrier holds.
            WriteBytes(ws.AttachedPath, std::string(c.fileSize, 'z'));
        }
        FakeHost h(ws);
        h.text = c.text;
        // Both oversize inputs are refused with M4 before any write: the carrier's bytes and
        // TextChanged stay.
        EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Refused);
        ExpectMessages(h, {{kM4, MsgButtons::OK, MsgIcon::Critical}});
        EXPECT_EQ(ReadBytes(carrier), before);
        EXPECT_TRUE(ws.TextChanged);
    }
}

TEST_F(Operations, CapacityEdgeWithAKnownSaltLength) {
    ZeroRandom rnd;
    // Fixes the salt block at its shortest, so the sealed length can be computed in advance;
    // TearDown removes it.
    SetRandomSourceForTesting(&rnd);
    // Grow the text until the sealed length L gives 3 W H = 8 (L + 2) for W = 8 and a whole H.
    const std::string prose = "The quick brown fox jumps over the lazy dog while the cat sleeps by the fire. ";
    std::string text;
    int64_t l = 0;
    for (size_t n = 1; n < prose.size(); ++n) {
        text = prose.substr(0, n);
        // The sealed length counted as 32 for the salt block, plus the compressed record, plus 2.
        l = 32 + static_cast<int64_t>(He3CompressText(Record(text)).size()) + 2;
        // Stops at the first prefix for which l + 2 is divisible by 3. For example, l = 64 gives l
        // + 2 = 66, so edge = 22 and 3 * 8 * 22 = 528 = 8 * 66.
        if ((l + 2) % 3 == 0) break;
    }
    ASSERT_EQ((l + 2) % 3, 0);
    // Confirms that the real seal has the length the formula predicts, or the heights below would
    // miss the edge.
    ASSERT_EQ(static_cast<int64_t>(SealPayload(Record(text)).size()), l);
    const int edge = static_cast<int>((l + 2) / 3); // 3 * 8 * edge == 8 (l + 2)
    // edge is the smallest height the capacity rule accepts for width 8.
    ASSERT_TRUE(PayloadFits(l, 8, edge));
    ASSERT_FALSE(PayloadFits(l, 8, edge - 1));

    struct Case {
        int h;
        const char* message; // nullptr = fits
    } cases[] = {
        {edge - 1, kM4.c_str()}, // fails the capacity rule
        {edge, kM5.c_str()},     // passes the rule, but the header's 24 bits are not counted in it
        {edge + 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("8 x " + std::to_string(c.h) + " for L = " + std::to_string(l));
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(8, c.h), carrier);
        const std::string before = ReadBytes(carrier);
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = text;
        const Outcome o = Run(WriteDataToImage, h);
        if (c.message) {
            EXPECT_EQ(o, Outcome::Refused);
            ExpectMessages(h, {{c.message, MsgButtons::OK, MsgIcon::Critical}});
            EXPECT_EQ(ReadBytes(carrier), before);
        } else {
            ASSERT_EQ(o, Outcome::Done);
            ExpectMessages(h, {});
            FakeHost r(ws);
            EXPECT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
            EXPECT_EQ(r.text, text);
        }
    }
}

TEST_F(Operations, ReadRejectsALengthTheCarrierCannotHold) {
    // 8 x 10 pixels: 3 W H = 240 bits, so L = 28 meets the capacity rule exactly yet cannot be read.
    struct Case {
        int64_t l;
        bool overflows;
    } cases[] = {{28, true}, {29, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        CarrierCanvas canvas = PatternCanvas(8, 10);
        PositionGenerator g;
        StartPlacement(g, canvas, pass);
        // Only the header is written, with no payload behind it.
        for (int k = 0; k < 3; ++k)
            WriteDataByte(g, canvas, static_cast<uint8_t>(c.l >> (8 * k)));
        SaveBmp(canvas, carrier);

        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "kept";
        EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
        ExpectMessages(h, {{R1("carrier.bmp"), MsgButtons::OK, MsgIcon::Critical}});
        // When the length passes the rule yet runs out of pixels, the read also empties the
        // workspace's passphrase.
        if (c.overflows) {
            EXPECT_EQ(ws.Passphrase, "");
        }
        // A failed read leaves the window's text as it was.
        EXPECT_EQ(h.text, "kept");
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
    }
}

TEST_F(Operations, EscapeStopsEachOperationWithoutTouchingTheCarrier) {
    struct Case {
        const char* name;
        Operation op;
        int cancelAt; // DoEvents call that sees Escape
        std::string message;
        MsgIcon icon;
    } cases[] = {
        {"hide", WriteDataToImage, 2, kM6, MsgIcon::Information},
        {"read", ReadDataFromImage, 5, kR2, MsgIcon::Information},
        {"erase", EraseDataFromImage, 50, kE2, MsgIcon::Exclamation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(100, 80), carrier);
        // A hide first, so read and erase have data to walk and a later Escape meets a running
        // loop.
        Hide(carrier, "A text long enough to take a while to write and read back.");
        const std::string before = ReadBytes(carrier);

        // Set before the run, so the test can see that a cancelled run keeps it.
        ws.TextChanged = true;
        FakeHost h(ws);
        h.text = "typed meanwhile";
        // The host reports Escape at that call of DoEvents.
        h.cancelAfterDoEvents = c.cancelAt;
        EXPECT_EQ(Run(c.op, h), Outcome::Refused);
        ExpectMessages(h, {{c.message, MsgButtons::OK, c.icon}});
        EXPECT_EQ(h.doEvents, c.cancelAt); // stopped at once
        EXPECT_EQ(h.text, "typed meanwhile");
        EXPECT_TRUE(ws.TextChanged);
        // The cancelled run leaves the carrier's bytes as they were and no temporary file beside
        // it.
        EXPECT_EQ(ReadBytes(carrier), before);
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
    }
}

TEST_F(Operations, CarriersWithoutReadableDataAllFailAlike) {
    struct Case {
        const char* name;
        bool hide;
        bool erase;
        std::string readWith;
    } cases[] = {
        {"wrong passphrase", true, false, "Tulip garden 43"},
        {"erased carrier", true, true, pass},
        {"never written", false, false, pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(100, 80), carrier);
        if (c.hide) Hide(carrier, "secret");
        if (c.erase) {
            // The erase uses the workspace Hide left, so it erases under the same passphrase.
            FakeHost e(ws);
            ASSERT_EQ(Run(EraseDataFromImage, e), Outcome::Done);
        }
        // Reset so the read uses the case's passphrase and nothing else left from the hide.
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = c.readWith;
        FakeHost h(ws);
        EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
        ExpectMessages(h, {{R1("carrier.bmp"), MsgButtons::OK, MsgIcon::Critical}});
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
    }
}

TEST_F(Operations, UndecodableCarrierReportsTheLoadFailure) {
    TempDir d;
    const std::string ppm = d / "carrier.ppm";
    // Qt writes PPM, but the operations decode only the listed formats, and the message names them
    // all.
    ASSERT_TRUE(ToQImage(PatternCanvas(16, 16)).save(QString::fromStdString(ppm), "PPM"));
    ws.CarrierPath = ppm;
    ws.Passphrase = pass;
    FakeHost h(ws);
    EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
    ExpectMessages(h, {{LoadFailure("\"carrier.ppm\": The file is a PPM image; only BMP, JPEG, GIF, PNG, WebP, HEIC "
                                    "and TIFF images can be used."),
                        MsgButtons::OK, MsgIcon::Critical}});
}

TEST_F(Operations, WhereTheHiddenFileIsSaved) {
    struct Case {
        const char* name;
        int answer;
        // A comment on this field already gives its meaning.
        const char* folder; // answer of the folder chooser: nullptr = not shown, "" = cancelled
        Outcome outcome;
        const char* savedIn; // nullptr = nowhere
    } cases[] = {
        {"beside the carrier", kAnswerYes, nullptr, Outcome::Done, ""},
        {"chooser cancelled", kAnswerNo, "", Outcome::Refused, nullptr},
        {"chosen folder", kAnswerNo, "out/", Outcome::Done, "out/"},
        {"cancel", kAnswerCancel, nullptr, Outcome::Refused, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(100, 80), carrier);
        fs::create_directory(d / "src");
        fs::create_directory(d / "out");
        WriteBytes(d / "src/data.bin", "file contents");
        // The attachment's source folder is removed after the hide, so the saved file cannot be
        // confused with the original.
        Hide(carrier, "letter", d / "src/data.bin");
        fs::remove_all(d / "src");

        ws.AttachedPath.clear();
        FakeHost h(ws);
        h.answers = {c.answer};
        // An empty answer stands for a cancelled chooser; otherwise the chosen folder lies inside
        // d.
        if (c.folder) h.folders = {*c.folder ? d / c.folder : ""};
        EXPECT_EQ(Run(ReadDataFromImage, h), c.outcome);
        ExpectMessages(h, {{R3("data.bin"), MsgButtons::YesNoCancel, MsgIcon::Question}});
        EXPECT_EQ(ws.LastAnswer, std::to_string(c.answer));
        // The chooser, titled R4, appears only after No to R3.
        EXPECT_EQ(h.browseTitles, c.folder ? std::vector<std::string>{R4("data.bin")} : std::vector<std::string>{});
        EXPECT_EQ(h.text, "letter"); // the text is shown whatever happens to the file
        if (c.savedIn) {
            const std::string target = d / (std::string(c.savedIn) + "data.bin");
            EXPECT_EQ(ReadBytes(target), "file contents");
            EXPECT_EQ(ws.AttachedPath, target);
        } else {
            // With nothing saved, only the carrier and the empty out folder remain.
            EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"carrier.bmp", "out"}));
        }
    }
}

TEST_F(Operations, EraseChangesOnlyTheLowBits) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(64, 64), carrier);
    Hide(carrier, "to be erased");
    const CarrierCanvas before = Decode(carrier);
    FakeHost h(ws);
    EXPECT_EQ(Run(EraseDataFromImage, h), Outcome::Done);
    ExpectMessages(h, {{E3("carrier.bmp"), MsgButtons::OK, MsgIcon::Information}});
    const CarrierCanvas after = Decode(carrier);
    // Erase changes nothing but bit 0 of each channel byte, and at least one bit changes.
    ExpectSameButLowBits(before, after);
    EXPECT_NE(before.Bgr, after.Bgr);
    // Erase writes in place: no copy or temporary file remains beside the carrier.
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
}

TEST_F(Operations, EraseRefusesAPictureThatIsNoBitmap) {
    TempDir d;
    const std::string jpg = d / "photo.jpg";
    SaveJpeg(PatternCanvas(32, 32), jpg);
    const std::string before = ReadBytes(jpg);
    ws.CarrierPath = jpg;
    FakeHost h(ws);
    EXPECT_EQ(Run(EraseDataFromImage, h), Outcome::Refused);
    // A JPEG is refused by erase before it is touched, with E1 and a critical icon.
    ExpectMessages(h, {{E1("photo.jpg"), MsgButtons::OK, MsgIcon::Critical}});
    EXPECT_EQ(ReadBytes(jpg), before);
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"photo.jpg"});
}

TEST_F(Operations, FailedSaveKeepsTheOriginalAndLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        const char* carrierName;
        Operation op;
        std::vector<int> answers;
        std::vector<std::string> messages;
        bool untouched = true; // the erase writes in place, so a failure there may leave it part-erased
    } cases[] = {
        {"hide", "carrier.bmp", WriteDataToImage, {}, {F2("carrier.bmp", kNoSpace)}},
        {"hide into a converted carrier, source to be deleted",
         "photo.jpg",
         WriteDataToImage,
         {kAnswerYes},
         {M1("photo.bmp", "photo.jpg"), F2("photo.bmp", kNoSpace)}},
        {"erase",
         "carrier.bmp",
         EraseDataFromImage,
         {},
         {FE("carrier.bmp", kNoSpace + kCrLf2 +
                                "Part of the file was already overwritten, so part of the hidden data may be gone "
                                "and part may remain. Erase it again once the problem is solved.")},
         false},
        {"read", "carrier.bmp", ReadDataFromImage, {kAnswerYes}, {R3("data.bin"), FS(kNoSpace)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / c.carrierName;
        // Bitmap carriers get a hidden 3000-byte attachment, so a read has a file large enough to
        // hit the write limit; the JPEG case converts instead.
        if (GetExtension(carrier) == "bmp") {
            SaveBmp(PatternCanvas(64, 64), carrier);
            fs::create_directory(d / "src");
            WriteBytes(d / "src/data.bin", std::string(3000, 'd'));
            Hide(carrier, "will not be saved", d / "src/data.bin");
            fs::remove_all(d / "src");
        } else {
            SaveJpeg(PatternCanvas(64, 64), carrier);
        }
        const std::string before = ReadBytes(carrier);

        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        ws.TextChanged = true;
        // Writes fail after the first 1000 bytes, with the "no space left on device" error text
        // that kNoSpace holds.
        files.failWritesAfterBytes = 1000;
        FakeHost h(ws);
        h.text = "new text";
        h.answers = {c.answers.begin(), c.answers.end()};
        EXPECT_EQ(Run(c.op, h), Outcome::Failed);
        // Restored before the checks, so later runs in this test can write again.
        files.failWritesAfterBytes = -1;
        // The exact order of texts, ending in the failure, with a critical icon on the last.
        EXPECT_EQ(h.Texts(), c.messages);
        EXPECT_EQ(h.messages.back().icon, MsgIcon::Critical);
        if (c.untouched) {
            EXPECT_EQ(ReadBytes(carrier), before);
        }
        EXPECT_EQ(ws.CarrierPath, carrier);
        // A failed save never leaves the workspace pointing at an extracted file or a half-saved
        // one.
        EXPECT_EQ(ws.AttachedPath, "");
        if (c.op == WriteDataToImage) {
            EXPECT_TRUE(ws.TextChanged);
        }
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{c.carrierName}); // no .quillmark-* left
    }
}

TEST_F(Operations, HiddenFileNamesCannotLeaveTheChosenFolder) {
    struct Case {
        std::string hidden;
        // A comment on this field already gives its meaning.
        std::string saved; // "" = refused
        std::string why = "which is not a plain file name";
    } cases[] = {
        {"../x", "x"},
        {"/etc/x", "x"},
        {"a/b", "b"},
        {"..\\y", "y"},
        {"..", ""},
        {"", ""},
        {".", ""},
        {"dir/", ""},
        // A crafted carrier kept in the home folder must not create a shell's start-up file.
        {".bash_profile", "_bash_profile", "which would be a hidden file"},
        {"../.profile", "_profile"},
    };
    // /etc/x's existence is recorded first, so the check at the end compares it instead of
    // assuming it is absent.
    const bool etcBefore = Exists("/etc/x");
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.hidden + "\"");
        TempDir d;
        fs::create_directories(d / "box/out");
        const std::string carrier = d / "box/carrier.bmp";
        // Built by hand: Record() cannot spell an empty name.
        CraftCarrier(carrier, std::string("TEXT") + '\0' + "note" + "FILE" + '\0' + c.hidden + '\0' + "payload!");
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        // No to R3 brings the chooser, which answers box/out/, the folder every saved name must
        // stay in.
        h.answers = {kAnswerNo};
        h.folders = {d / "box/out/"};
        const Outcome o = Run(ReadDataFromImage, h);
        EXPECT_EQ(h.text, "note");
        // A name with nothing usable left fails the read with FS, yet the text is still delivered.
        if (c.saved.empty()) {
            EXPECT_EQ(o, Outcome::Failed);
            ExpectMessages(h, {{FS("The hidden file's name \"" + c.hidden + "\" is not a usable file name."),
                                MsgButtons::OK, MsgIcon::Critical}});
            EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"box", "box/carrier.bmp", "box/out"}));
        } else {
            EXPECT_EQ(o, Outcome::Done);
            // A changed name is announced before R3, which then names the file as it will be
            // saved.
            ExpectMessages(h, {{Renamed(c.hidden, c.saved, c.why), MsgButtons::OK, MsgIcon::Exclamation},
                               {R3(c.saved), MsgButtons::YesNoCancel, MsgIcon::Question}});
            EXPECT_EQ(ListTree(d.Path()),
                      (std::vector<std::string>{"box", "box/carrier.bmp", "box/out", "box/out/" + c.saved}));
            EXPECT_EQ(ReadBytes(d / ("box/out/" + c.saved)), "payload!");
            EXPECT_EQ(ws.AttachedPath, d / ("box/out/" + c.saved));
        }
    }
    EXPECT_EQ(Exists("/etc/x"), etcBefore);
}

TEST_F(Operations, ExistingFileAtTheTargetIsReplacedOnlyWhenAllowed) {
    struct Case {
        const char* name;
        std::string existing;
        int answer; // 0 = no question expected
        Outcome outcome;
        std::string after;
    } cases[] = {
        {"identical", "hidden bytes", 0, Outcome::Done, "hidden bytes"},
        {"different, kept", "other bytes", kAnswerNo, Outcome::Refused, "other bytes"},
        {"different, replaced", "other bytes", kAnswerYes, Outcome::Done, "hidden bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(100, 80), carrier);
        fs::create_directory(d / "src");
        WriteBytes(d / "src/data.bin", "hidden bytes");
        Hide(carrier, "", d / "src/data.bin");
        fs::remove_all(d / "src");
        const std::string target = d / "data.bin";
        WriteBytes(target, c.existing);

        ws.AttachedPath.clear();
        FakeHost h(ws);
        // The first Yes saves beside the carrier; a second answer is queued only when the replace
        // question is expected.
        h.answers = {kAnswerYes};
        std::vector<ShownMessage> expected = {{R3("data.bin"), MsgButtons::YesNoCancel, MsgIcon::Question}};
        if (c.answer != 0) {
            h.answers.push_back(c.answer);
            expected.push_back({Replace(target), MsgButtons::YesNo, MsgIcon::Question});
        }
        EXPECT_EQ(Run(ReadDataFromImage, h), c.outcome);
        ExpectMessages(h, expected);
        EXPECT_EQ(ReadBytes(target), c.after);
        // Whatever the answer, no second file or temporary file is created beside data.bin.
        EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"carrier.bmp", "data.bin"}));
        if (c.outcome == Outcome::Done) {
            EXPECT_EQ(ws.AttachedPath, target);
        }
    }
}

TEST_F(Operations, CharactersOutsideWindows1252AreRefusedBeforeAnyQuestion) {
    // U+2713 has no Windows-1252 code, so it cannot be stored in text, a file name or a
    // passphrase.
    const std::string tick = "\u2713";
    struct Case {
        const char* name;
        Operation op;
        std::string text, attachedName, passphrase;
        std::string what;
    } cases[] = {
        {"text", WriteDataToImage, "tick " + tick, "", "Tulip garden 42", "The text"},
        {"file name", WriteDataToImage, "ok", "tick" + tick + ".txt", "Tulip garden 42",
         "The name of the attached file \"tick" + tick + ".txt\""},
        {"passphrase to hide", WriteDataToImage, "ok", "", "Tulip " + tick + " garden", "The passphrase"},
        {"passphrase to read", ReadDataFromImage, "", "", "Tulip " + tick + " garden", "The passphrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string jpg = d / "photo.jpg"; // a converted carrier would otherwise ask first
        SaveJpeg(PatternCanvas(32, 32), jpg);
        const std::string before = ReadBytes(jpg);
        ws = Workspace();
        ws.CarrierPath = jpg;
        ws.Passphrase = c.passphrase;
        if (!c.attachedName.empty()) {
            ws.AttachedPath = d / c.attachedName;
            WriteBytes(ws.AttachedPath, "attached");
        }
        FakeHost h(ws);
        h.text = c.text;
        EXPECT_EQ(Run(c.op, h), Outcome::Refused);
        ExpectMessages(h, {{c.what + " contains the character " + DescribeCharacter(U'\u2713') +
                                ", which cannot be stored: only the characters of the Windows-1252 set can." + kCrLf2 +
                                "Please remove or replace it and try again.",
                            MsgButtons::OK, MsgIcon::Exclamation}});
        // The message names the character's code point, so the user can find it.
        EXPECT_NE(h.messages.front().text.find("U+2713"), std::string::npos);
        EXPECT_EQ(ReadBytes(jpg), before);
        // The refusal comes before M1, so no twin is made and no question is asked, which leaves
        // LastAnswer empty.
        EXPECT_EQ(Exists(d / "photo.bmp"), false);
        EXPECT_EQ(ws.LastAnswer, "");
    }
}

TEST_F(Operations, HiddenFileNameWithoutAnEndIsRefused) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    // The name has no closing NUL: the text is delivered, and the file is refused as damaged.
    CraftCarrier(carrier, std::string("TEXT") + '\0' + "note" + "FILE" + '\0' + "data.bin");
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    FakeHost h(ws);
    EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
    ExpectMessages(h, {{FS("The hidden file is damaged: its name has no end."), MsgButtons::OK, MsgIcon::Critical}});
    EXPECT_EQ(h.text, "note");
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
}

// Deleting the source fails after the bitmap was saved: the data is safe, the failure is reported.
TEST_F(Operations, SourceThatCannotBeDeletedIsReported) {
    class NoDelete : public PosixFileSystem {
    public:
        // Every delete fails with a fixed reason while every other file call behaves as in
        // PosixFileSystem.
        bool DeleteOpened(const OpenedFile&, std::string& error) override {
            error = "Permission denied";
            return false;
        }
    } noDelete;
    TempDir d;
    const std::string jpg = d / "photo.jpg";
    SaveJpeg(PatternCanvas(64, 48), jpg);
    ws.CarrierPath = jpg;
    ws.Passphrase = pass;
    FakeHost h(ws);
    h.text = "kept twice";
    h.answers = {kAnswerYes};
    OperationContext ctx{ws, h, codec, noDelete};
    // The run fails only because of the delete; the bitmap was already saved.
    EXPECT_EQ(WriteDataToImage(ctx), Outcome::Failed);
    EXPECT_EQ(h.Texts(), (std::vector<std::string>{M1("photo.bmp", "photo.jpg"),
                                                   "Failed deleting sourcefile photo.jpg\r\n\r\nPermission denied"}));
    // Since the data is saved, the workspace moves to the twin and TextChanged is cleared, while
    // the JPEG stays.
    EXPECT_EQ(ws.CarrierPath, d / "photo.bmp");
    EXPECT_FALSE(ws.TextChanged);
    EXPECT_TRUE(Exists(jpg));
    EXPECT_EQ(HiddenRecord(d / "photo.bmp", pass), Record("kept twice"));
}

TEST_F(Operations, SavingKeepsTheCarrierPermissions) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(64, 64), carrier);
    // Mode 0604, unusual enough that a default mode on a replaced file would not match it.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(carrier, mode);
    Hide(carrier, "same permissions");
    // Hide replaces the file and erase writes in place; both must end with the same mode.
    EXPECT_EQ(fs::status(carrier).permissions(), mode);
    FakeHost e(ws);
    ASSERT_EQ(Run(EraseDataFromImage, e), Outcome::Done);
    EXPECT_EQ(fs::status(carrier).permissions(), mode);
}

// A point in a folder name is no extension: "my.pics/photo" becomes "my.pics/photo.bmp", as M1 says,
// not "my.bmp" beside the folder.
TEST_F(Operations, ExtensionlessCarrierIsSavedInItsOwnFolder) {
    TempDir d;
    fs::create_directory(d / "my.pics");
    const std::string source = d / "my.pics/photo"; // a JPEG without extension
    SaveJpeg(PatternCanvas(64, 48), d / "my.pics/photo.jpg");
    // Renaming drops the extension, so the carrier is recognised by its content alone.
    fs::rename(d / "my.pics/photo.jpg", source);
    ws.CarrierPath = source;
    ws.Passphrase = pass;
    FakeHost h(ws);
    h.text = "where am I";
    h.answers = {kAnswerNo};
    EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Done);
    ExpectMessages(h, {{M1("photo.bmp", "photo"), MsgButtons::YesNoCancel, MsgIcon::Question}});
    // The twin is "photo.bmp" inside my.pics, beside the source.
    EXPECT_EQ(ws.CarrierPath, d / "my.pics/photo.bmp");
    EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"my.pics", "my.pics/photo", "my.pics/photo.bmp"}));
}

// The bar keeps its longest fraction until 0 is drawn: a run that stops early must clear it.
TEST_F(Operations, ProgressBarIsClearedWhenARunStops) {
    struct Case {
        const char* name;
        Operation op;
        int cancelAt; // 0 = no Escape: the header claims more than the carrier holds
    } cases[] = {
        {"hide, Escape", WriteDataToImage, 2},
        {"read, Escape", ReadDataFromImage, 5},
        {"erase, Escape", EraseDataFromImage, 50},
        {"read, out of pixels", ReadDataFromImage, 0},
    };
    std::vector<std::string> left;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        if (c.cancelAt > 0) {
            SaveBmp(PatternCanvas(100, 80), carrier);
            Hide(carrier, "A text long enough to take a while to write and read back.");
        } else {
            CarrierCanvas canvas = PatternCanvas(8, 10);
            PositionGenerator g;
            StartPlacement(g, canvas, pass);
            for (int b : {28, 0, 0})
                WriteDataByte(g, canvas, static_cast<uint8_t>(b)); // 8 (28 + 2) = 3 * 8 * 10
            SaveBmp(canvas, carrier);
            ws.CarrierPath = carrier;
            ws.Passphrase = pass;
        }
        FakeHost h(ws);
        h.text = "new";
        h.cancelAfterDoEvents = c.cancelAt;
        EXPECT_NE(Run(c.op, h), Outcome::Done);
        ASSERT_FALSE(h.progress.empty());
        // Cases with a final progress value other than 0 are collected, so one failure lists every
        // offender.
        if (h.progress.back() != 0) left.push_back(c.name);
    }
    EXPECT_TRUE(left.empty()) << "progress bar left standing after " << ::testing::PrintToString(left);
}

// The record has no lengths: a NUL in the text would end it early and let the rest pass for a file.
TEST_F(Operations, TextWithANulIsRefusedBeforeAnythingHappens) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(64, 64), carrier);
    const std::string before = ReadBytes(carrier);
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    FakeHost h(ws);
    // A NUL followed by a name and bytes would read back as an attached file called evil.sh.
    h.text = std::string("Intro FILE") + '\0' + "evil.sh" + '\0' + "echo owned";
    EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Refused);
    ExpectMessages(h, {{"The text contains a NUL character (code 0), which cannot be hidden: the hidden text ends at "
                        "its first NUL." +
                            kCrLf2 + "Please remove it and try again.",
                        MsgButtons::OK, MsgIcon::Exclamation}});
    // The refusal comes before anything is written.
    EXPECT_EQ(ReadBytes(carrier), before);
}

// Only a regular file is replaced by an extracted one; anything else of that name is left alone, and
// the hidden text is delivered all the same.
TEST_F(Operations, ExtractedFileNeverReplacesWhatIsNoRegularFile) {
    struct Case {
        const char* name;
        // Creates, at the target name, something that is not a regular file.
        std::function<void(const std::string&)> make;
        std::string kind;
    } cases[] = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "a folder"},
        {"link to a folder",
         [](const std::string& p) {
             fs::create_directory(p + ".dir");
             fs::create_directory_symlink(p + ".dir", p);
         },
         "a symbolic link"},
        {"link to a file",
         [](const std::string& p) {
             WriteBytes(p + ".file", "precious");
             fs::create_symlink(p + ".file", p);
         },
         "a symbolic link"},
        {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe (FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        CraftCarrier(carrier, Record("the text", "report.doc", "hidden bytes"));
        c.make(d / "report.doc");
        const std::vector<std::string> before = ListTree(d.Path());
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.answers = {kAnswerYes};
        // Yes saves beside the carrier, where the non-regular entry sits, and the read fails with
        // FS naming its kind.
        EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
        ExpectMessages(h, {{R3("report.doc"), MsgButtons::YesNoCancel, MsgIcon::Question},
                           {FS("\"" + d / "report.doc" + "\" already exists and is " + c.kind +
                               "; Quillmark replaces only regular files."),
                            MsgButtons::OK, MsgIcon::Critical}});
        EXPECT_EQ(h.text, "the text");
        // The tree is unchanged: no temporary file remains, and no link is followed or removed.
        EXPECT_EQ(ListTree(d.Path()), before);
        // Only the link-to-file case makes this target, and its contents must survive.
        if (fs::exists(d / "report.doc.file")) {
            EXPECT_EQ(ReadBytes(d / "report.doc.file"), "precious");
        }
    }
}

// Names from a carrier reach message boxes and terminals: their control characters are shown escaped.
TEST_F(Operations, ControlCharactersInHiddenNamesAreShownEscaped) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    // An escape sequence, CR LF and DEL, all of which reach the R3 question.
    const std::string name = "a\x1b[2J\r\nb\x7f";
    CraftCarrier(carrier, Record("t", name, "x"));
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    FakeHost h(ws);
    h.answers = {kAnswerCancel};
    EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Refused);
    // Each control character appears as a backslash escape, so the message shows the bytes instead
    // of acting on them.
    ExpectMessages(h, {{R3("a\\x1b[2J\\r\\nb\\x7f"), MsgButtons::YesNoCancel, MsgIcon::Question}});
    EXPECT_EQ(EscapeControls("ok \xc2\x9b"
                             "c \xc3\xa9"),
              "ok \\u009bc \xc3\xa9"); // C1 escaped, é kept
}

// The window's read-only rule refuses hide and erase alike; a carrier with two names is not split by a
// hide, while an erase reaches every name.
TEST_F(Operations, CarriersThatCannotBeChanged) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(64, 64), carrier);
    Hide(carrier, "kept");
    const std::string before = ReadBytes(carrier);
    // Mode 0440: the owner cannot write.
    fs::permissions(carrier, fs::perms::owner_read | fs::perms::group_read);
    // Hide and erase are refused with the same message, and the carrier keeps its bytes.
    for (Operation op : {WriteDataToImage, EraseDataFromImage}) {
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "new";
        EXPECT_EQ(Run(op, h), Outcome::Refused);
        ExpectMessages(h, {{"\"carrier.bmp\" cannot be changed." + kCrLf2 + "Its owner has made it read-only.",
                            MsgButtons::OK, MsgIcon::Exclamation}});
        EXPECT_EQ(ReadBytes(carrier), before);
    }
    fs::permissions(carrier, fs::perms::owner_read | fs::perms::owner_write);
    // A second name for the same file, which the hide refuses to split.
    fs::create_hard_link(carrier, d / "second.bmp");
    FakeHost h(ws);
    h.text = "new";
    EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Refused);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_NE(h.messages[0].text.find("It has 2 names (hard links)"), std::string::npos) << h.messages[0].text;
    EXPECT_EQ(ReadBytes(carrier), before);
    FakeHost e(ws);
    EXPECT_EQ(Run(EraseDataFromImage, e), Outcome::Done);
    EXPECT_EQ(HiddenRecord(d / "second.bmp", pass), "");
    // The erase writes in place, so both names still show the same bytes and neither holds a
    // record.
    EXPECT_EQ(ReadBytes(d / "second.bmp"), ReadBytes(carrier));
}

// A converted carrier in the root folder is saved there, not in the current folder. The file system
// only records where the bitmap would go.
TEST_F(Operations, ConvertedCarrierInTheRootFolderStaysThere) {
    class Recording : public PosixFileSystem {
    public:
        std::string replaced;
        // Names only: nothing is opened, so every step comes to the calls below.
        std::unique_ptr<OpenedFile> OpenCarrier(const std::string& path, bool) override {
            return std::make_unique<OpenedFile>(path);
        }
        std::unique_ptr<OpenedFolder> FolderOfOpened(const OpenedFile&, const std::string& path) override {
            return std::make_unique<OpenedFolder>(path);
        }
        std::unique_ptr<OpenedFile> OpenCarrierIn(const OpenedFolder& folder, const std::string& name) override {
            return std::make_unique<OpenedFile>(folder.Path() + name);
        }
        // No read-only reason, so the run goes on to the replacement.
        std::string CarrierReadOnlyReason(const std::string&) override { return {}; }
        EntryInfo Examine(const std::string&, bool) override { return {}; }
        // Records the path the bitmap would take and fails, so nothing is ever written to the root
        // folder.
        bool ReplaceFile(const std::string& path, const Producer&, std::string& error) override {
            replaced = path;
            error = "recorded";
            return false;
        }
    } recording;
    class OneCanvas : public ImageCodec {
    public:
        // Any path decodes to a 64 x 64 pattern, so no file needs to exist at /photo.jpg.
        bool DecodeImage(const std::string&, CarrierCanvas& canvas, std::string&) override {
            canvas = PatternCanvas(64, 64);
            return true;
        }
    } images;
    ws.CarrierPath = "/photo.jpg";
    ws.Passphrase = pass;
    FakeHost h(ws);
    h.text = "root";
    h.answers = {kAnswerNo};
    OperationContext ctx{ws, h, images, recording};
    EXPECT_EQ(WriteDataToImage(ctx), Outcome::Failed);
    // The twin goes into "/", not into a relative "photo.bmp" in the current folder.
    EXPECT_EQ(recording.replaced, "/photo.bmp");
}

TEST(Limits, LargestFittingPayloadReallyFits) {
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 3}, {8, 10}, {64, 64}, {17, 5}, {100, 80}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const int64_t l = LargestFittingPayload(w, h);
        // A picture too small for any payload gives 0, which is not checked against the rule.
        EXPECT_TRUE(l == 0 || PayloadFits(l, w, h));
        for (const int64_t n : {l, l + 1}) {
            if (n == 0) continue;
            CarrierCanvas c(w, h);
            PositionGenerator g;
            StartPlacement(g, c, "Tulip garden 42");
            for (int k = 0; k < 3; ++k)
                WriteDataByte(g, c, static_cast<uint8_t>(n >> (8 * k)));
            // Writing stops at the first overflow instead of walking through every remaining byte.
            for (int64_t k = 0; k < n && g.PositionOverflow == 0; ++k)
                WriteDataByte(g, c, 0x5A);
            // The largest payload fits without overflow, and one byte more overflows.
            EXPECT_EQ(g.PositionOverflow, n == l ? 0 : -1) << n;
        }
    }
    // A very large picture is capped at the largest sealed payload allowed, not at its pixels.
    EXPECT_EQ(LargestFittingPayload(100000, 100000), kMaxSealedPayload);
}

TEST(Limits, TextLengthCountsLineBreaksTwice) {
    struct Case {
        std::string text;
        int64_t length;
    } cases[] = {{"", 0}, {"abc", 3}, {"a\nb", 4}, {"a\r\nb", 4}, {"a\rb", 4}, {"\xc3\xa9\xe2\x82\xac", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(StoredTextLength(c.text), c.length) << c.text;
}

// The strong form through the operations, at the fixture's cheap cost.
TEST_F(Operations, StrongFormRoundTripsAndRefusesAFlippedBit) {
    ZeroRandom zero; // salt block of 32 bytes: the ciphertext starts at byte 32 + 24
    SetRandomSourceForTesting(&zero);
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(120, 100), carrier);

    // The record with neither text nor file, which only the window lets through.
    ws = Workspace();
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    // Set after the workspace reset, so this and later hides in the test use the strong form.
    ws.StrongProtection = true;
    FakeHost empty(ws);
    ASSERT_EQ(Run(WriteDataToImage, empty), Outcome::Done);
    EXPECT_EQ(HiddenRecord(carrier, pass), "") << "a strong carrier must not open in the plain form";
    FakeHost emptyBack(ws);
    emptyBack.text = "stale text";
    ASSERT_EQ(Run(ReadDataFromImage, emptyBack), Outcome::Done);
    // The empty record reads back with no message, and it replaces the stale text with nothing.
    ExpectMessages(emptyBack, {});
    EXPECT_EQ(emptyBack.text, "");

    fs::create_directory(d / "src");
    WriteBytes(d / "src/note.txt", "the file");
    ws.AttachedPath = d / "src/note.txt";
    FakeHost h(ws);
    h.text = "the text";
    ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done);

    // One low bit flipped anywhere: in the salt region the keys change, in the length's the length, in
    // the frame's a frame bit (every element's column reaches its own bit), and the tag fails.
    CarrierCanvas c = Decode(carrier);
    // Flips bit 0 of channel 1 of one pixel in the carrier that holds the text and the file.
    c.At(60, 50)[1] ^= 1;
    SaveBmp(c, carrier);

    ws.AttachedPath.clear();
    FakeHost r(ws);
    r.text = "stale text";
    // The damaged frame fails like any unreadable carrier: text kept, no file saved, progress
    // cleared.
    EXPECT_EQ(Run(ReadDataFromImage, r), Outcome::Failed);
    ExpectMessages(r, {{R1("carrier.bmp"), MsgButtons::OK, MsgIcon::Critical}});
    EXPECT_EQ(r.text, "stale text");
    EXPECT_EQ(ws.AttachedPath, "");
    EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"carrier.bmp", "src", "src/note.txt"}));
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 0.0f);
}

// A strong hide over a plain payload under the same passphrase: the plain read must not find the old
// data, the read must give the new, and the old payload's bits must be gone, not merely skipped.
TEST_F(Operations, StrongHideLeavesNoPlainPayloadUnderTheSamePassphrase) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    // A large carrier, so the strong frame and the old plain payload lie far apart in the picture.
    SaveBmp(PatternCanvas(1920, 1080), carrier);
    Hide(carrier, "the old secret");
    ASSERT_NE(HiddenRecord(carrier, pass), "");
    ws.StrongProtection = true;
    FakeHost h(ws);
    h.text = "the new text";
    ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done);
    // The plain read under the same passphrase no longer finds the old record after the strong
    // hide.
    EXPECT_EQ(HiddenRecord(carrier, pass), "");
    FakeHost r(ws);
    ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
    EXPECT_EQ(r.text, "the new text");
}

// On a large picture a random plain header often announces a length that fits, and the plain attempt
// that every read makes first then walks the whole of it. A strong hide leaves the header under its
// passphrase announcing nothing, so that the read goes on to the strong form at once.
TEST_F(Operations, StrongHideLeavesThePlainHeaderAnnouncingNothing) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    const CarrierCanvas cover = PatternCanvas(1024, 1024);
    // Reads the plain header under key and tests whether the length it announces fits this
    // picture.
    const auto announces = [](const CarrierCanvas& c, const std::string& key) {
        return AnnouncesPayload(PlainHeaderLength(c, key), c.W, c.H);
    };
    // Passphrases whose header on the clean picture announces a payload that fits (about 1 in 40 here).
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 3; ++i)
        if (const std::string key = "Tulip " + std::to_string(i); announces(cover, key)) keys.push_back(key);
    ws.StrongProtection = true;
    for (const std::string& key : keys) {
        // Each key starts from the clean cover, so its announcing header is in place before the
        // hide.
        SaveBmp(cover, carrier);
        ws.CarrierPath = carrier;
        ws.Passphrase = key;
        FakeHost h(ws);
        h.text = "the text under " + key;
        ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done) << key;
        // After the strong hide, that same header announces nothing.
        EXPECT_FALSE(announces(Decode(carrier), key)) << key;
        FakeHost r(ws);
        ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done) << key;
        EXPECT_EQ(r.text, h.text);
    }
}

// A strong hide into a JPEG uses what the JPEG tells beyond its pixels: every change moves a sample toward
// its value before the decoder rounded it, and the bitmap it is saved as reads back.
TEST_F(Operations, StrongHideIntoAJpegChangesSamplesOnlyTowardTheirUnroundedValues) {
    TempDir d;
    const std::string jpg = d / "photo.jpg", bmp = d / "photo.bmp";
    SaveJpeg(PatternCanvas(320, 240), jpg);
    const CarrierCanvas shown = Decode(jpg);
    ws = Workspace();
    ws.CarrierPath = jpg;
    ws.Passphrase = pass;
    ws.StrongProtection = true;
    FakeHost h(ws);
    h.text = std::string(3000, 'q');
    // No keeps the JPEG, whose bytes give the unrounded values for the check below.
    h.answers = {kAnswerNo};
    ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done);
    const CarrierCanvas stego = Decode(bmp);
    ASSERT_EQ(stego.Bgr.size(), shown.Bgr.size());

    const std::string bytes = ReadBytes(jpg);
    size_t changed = 0, toward = 0;
    // Replays the JPEG's decode without rounding, one row of floats at a time, in the canvas's
    // channel order.
    ASSERT_TRUE(JpegPrecoverRows(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), shown.W,
                                 shown.H, [&](int32_t y, const float* bgr) {
                                     for (int32_t i = 0; i < 3 * shown.W; ++i) {
                                         const size_t s = static_cast<size_t>(y) * 3 * shown.W + i;
                                         const int step = stego.Bgr[s] - shown.Bgr[s];
                                         if (step == 0) continue;
                                         ++changed;
                                         const bool up = bgr[i] > shown.Bgr[s];
                                         const bool wraps = shown.Bgr[s] == (up ? 255 : 0); // then the other way
                                         // A change counts when it moves toward the unrounded
                                         // value, or the other way at the end of the range. For
                                         // example, 255 with an unrounded value of 255.4 counts
                                         // only a step of −1.
                                         toward += ((step > 0) == up) != wraps;
                                     }
                                     return true;
                                 }));
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(toward, changed);

    ws.CarrierPath = bmp;
    FakeHost r(ws);
    ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
    EXPECT_EQ(r.text, h.text);
}

// Carriers of the strong form's first version (the salt from the picture, the plain placement under the
// derived key) keep reading.
// A strong frame within the stated capacity, or within the picture's low-risk size, with the shortest salt
// block is never refused nor warned about: the salt block's length is drawn among those that fit. "Hi"
// seals to 80 bytes and the salt block (32 .. 255): on 48 x 48 the capacity is 144 bytes, and on the
// noise the low-risk size is a little above 112; a length drawn from all of 32 .. 255 fits one time in
// seven or less. A picture decoded from a JPEG has no low-risk size and is always warned about, but its
// frame is still kept within its content's figure.
TEST_F(Operations, StrongHidesWithinTheStatedSizesAlwaysFit) {
    // Always asks for the detectability warning and keeps each one, so the test can read its
    // figures.
    class WarnedHost : public FakeHost {
    public:
        using FakeHost::FakeHost;
        bool WantsDetectabilityWarning() override { return true; }
        void WarnDetectable(const std::string& warning) override { warnings.push_back(warning); }
        std::vector<std::string> warnings;
    };
    CarrierCanvas noise(300, 200);
    std::mt19937_64 rng(5);
    for (uint8_t& v : noise.Bgr)
        v = static_cast<uint8_t>(rng());
    // A quality-100 JPEG of the noise, decoded by Qt, gives a canvas whose colours mark it as
    // JPEG-born.
    const QImage decoded = [&] {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ToQImage(noise).save(&buffer, "JPEG", 100);
        return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
    }();
    CarrierCanvas jpegBorn(decoded.width(), decoded.height());
    for (int y = 0; y < jpegBorn.H; ++y)
        for (int x = 0; x < jpegBorn.W; ++x) {
            const QRgb p = decoded.pixel(x, y);
            jpegBorn.SetPixel(x, y, static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)),
                              static_cast<uint8_t>(qBlue(p)));
        }
    struct Case {
        const char* name;
        CarrierCanvas cover;
        bool lowRisk; // the low-risk size is the stated size, else the capacity
        bool jpegBorn;
    } cases[] = {{"capacity", PatternCanvas(48, 48), false, false},
                 {"low-risk size", noise, true, false},
                 {"JPEG-born, its content's low-risk size", jpegBorn, true, true}};
    // The shortest sealed length for "Hi": shortest salt block + nonce + compressed record + tag +
    // 2.
    const size_t shortest =
        kShortestSaltBlock + kStrongNonceSize + He3CompressText(Record("Hi")).size() + kStrongTagSize + 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PayloadLimits limits = MeasurePayloadLimits(c.cover);
        ASSERT_EQ(limits.Jpeg, c.jpegBorn ? JpegBorn::ByItsColours : JpegBorn::No);
        const int64_t stated = c.lowRisk ? limits.ContentStrongLowRisk : limits.StrongCapacity;
        // The stated size lies between the shortest length and 63 bytes above it, so only a few
        // salt lengths fit.
        ASSERT_LE(static_cast<int64_t>(shortest), stated);
        ASSERT_LT(stated, static_cast<int64_t>(shortest + 64));
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        // Eight hides draw eight salt lengths; each must fit without a refusal.
        for (int i = 0; i < 8; ++i) {
            SaveBmp(c.cover, carrier);
            ws = Workspace();
            ws.CarrierPath = carrier;
            ws.Passphrase = pass;
            ws.StrongProtection = true;
            WarnedHost h(ws);
            h.text = "Hi";
            ASSERT_EQ(Run(WriteDataToImage, h), Outcome::Done) << ::testing::PrintToString(h.Texts());
            ExpectMessages(h, {});
            if (c.jpegBorn) {
                // A JPEG-born picture is warned about on every hide, and the size the warning
                // states is at most its content's low-risk size.
                ASSERT_EQ(h.warnings.size(), 1u);
                const std::string& w = h.warnings[0];
                const std::string takes = "The hidden data takes ";
                ASSERT_TRUE(w.starts_with(takes)) << w;
                EXPECT_LE(std::stoll(w.substr(takes.size())), stated) << w;
                EXPECT_NE(w.find("(about 0 bytes). This picture was once a JPEG: "), std::string::npos) << w;
            } else if (c.lowRisk) {
                // Within the low-risk size no warning is given; the capacity case's warnings are
                // not checked.
                EXPECT_EQ(h.warnings, std::vector<std::string>{});
            }
            FakeHost r(ws);
            ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
            EXPECT_EQ(r.text, "Hi");
        }
    }
}

TEST_F(Operations, FirstVersionStrongCarriersStillRead) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    CarrierCanvas c = PatternCanvas(120, 100);
    StrongKeys keys;
    // Version 1 takes its salt from the picture's size and pixels and places the sealed record
    // with the plain placement under the derived position key.
    DeriveStrongKeys(pass, StrongCarrierSalt(c.W, c.H, c.Bgr), keys);
    const std::string sealed = StrongSealPayload(Record("written by version 1"), keys);
    PositionGenerator g;
    StartPlacement(g, c, keys.PositionKey());
    for (int k = 0; k < 3; ++k)
        WriteDataByte(g, c, static_cast<uint8_t>(sealed.size() >> (8 * k)));
    for (char b : sealed)
        WriteDataByte(g, c, static_cast<uint8_t>(b));
    SaveBmp(c, carrier);
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    FakeHost r(ws);
    ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
    // The read finds it without any message and gives back the text.
    ExpectMessages(r, {});
    EXPECT_EQ(r.text, "written by version 1");
}

TEST_F(Operations, PlainFormIsTriedFirst) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(120, 100), carrier);
    Hide(carrier, "plain");
    // A derivation would now fail: a plain carrier reads without one, a wrong passphrase reaches it.
    SetStrongCostForTesting(1, SIZE_MAX);
    FakeHost r(ws);
    ASSERT_EQ(Run(ReadDataFromImage, r), Outcome::Done);
    EXPECT_EQ(r.text, "plain");

    ws.Passphrase = "Tulip garden 43";
    FakeHost wrong(ws);
    EXPECT_EQ(Run(ReadDataFromImage, wrong), Outcome::Failed);
    // With the wrong passphrase the plain form fails, and the strong derivation that follows
    // reports "Not enough memory".
    ExpectMessages(wrong, {{LoadFailure("Not enough memory"), MsgButtons::OK, MsgIcon::Critical}});
}

// Another program changes a name while an operation runs: the carrier's name is swapped for a link to
// a picture outside, or the output folder for a link to a folder outside, at each step where that can
// happen. Nothing outside the folder of the run may change: the operation either works on what it
// opened or refuses to replace what no longer is the carrier.
TEST_F(Operations, NamesSwappedDuringARunChangeNothingOutside) {
    enum class Swap { Carrier, OutputFolder };
    enum class Ends { Done, ChangedDuringRun };
    struct Case {
        const char* name;
        Operation op;
        const char* step; // "opened", "decoded" or "published" (just before a file takes its name)
        int occurrence;   // which time the step comes (the read opens the carrier, then the folder)
        Swap swap;
        Ends ends;
        bool pinFolder = false; // opened before the run, as the command-line tool does with --out-dir
    } cases[] = {
        {"hide, after open", WriteDataToImage, "opened", 1, Swap::Carrier, Ends::ChangedDuringRun},
        {"hide, after decode", WriteDataToImage, "decoded", 1, Swap::Carrier, Ends::ChangedDuringRun},
        {"hide, before the rename", WriteDataToImage, "published", 1, Swap::Carrier, Ends::ChangedDuringRun},
        {"erase, after open", EraseDataFromImage, "opened", 1, Swap::Carrier, Ends::Done},
        {"erase, after decode", EraseDataFromImage, "decoded", 1, Swap::Carrier, Ends::Done},
        {"read, carrier after open", ReadDataFromImage, "opened", 1, Swap::Carrier, Ends::Done},
        {"read, folder after it was chosen and opened", ReadDataFromImage, "opened", 2, Swap::OutputFolder, Ends::Done},
        {"read, pinned folder after the carrier's open", ReadDataFromImage, "opened", 1, Swap::OutputFolder, Ends::Done,
         true},
        {"read, pinned folder after decode", ReadDataFromImage, "decoded", 1, Swap::OutputFolder, Ends::Done, true},
        {"read, folder before the file is linked", ReadDataFromImage, "published", 1, Swap::OutputFolder, Ends::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d, outside;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(96, 80), carrier);
        fs::create_directory(d / "src");
        WriteBytes(d / "src/data.bin", "hidden file");
        Hide(carrier, "secret", d / "src/data.bin");
        fs::create_directory(d / "out");
        SaveBmp(PatternCanvas(96, 80), outside / "victim.bmp");
        WriteBytes(outside / "data.bin", "theirs");
        const std::string victim = ReadBytes(outside / "victim.bmp");
        const std::string hidden = ReadBytes(carrier);
        const std::vector<std::string> outsideBefore = ListTree(outside.Path());

        PosixFileSystem files; // a fresh one: pins last as long as it does
        // Opened before the run, so the folder chosen later is the one already pinned.
        if (c.pinFolder) files.PinFolder(d / "out/");
        int seen = 0;
        // Acts only at the case's step, on its counted occurrence. It moves the carrier or out
        // aside and leaves a symbolic link to the outside folder under the old name.
        auto at = [&](const char* step) {
            if (std::string(step) != c.step || ++seen != c.occurrence) return;
            if (c.swap == Swap::Carrier) {
                fs::rename(carrier, d / "moved.bmp");
                fs::create_symlink(outside / "victim.bmp", carrier);
            } else {
                fs::rename(d / "out", d / "out-moved");
                fs::create_symlink(outside.Path(), d / "out");
            }
        };
        // The file system calls this at its named steps, and the codec calls it after decoding.
        files.atStep = at;
        // The codec tells the seam when the picture is decoded.
        class Decoded : public QtImageCodec {
        public:
            std::function<void(const char*)> step;
            bool DecodeOpened(const OpenedFile& f, CarrierCanvas& canvas, std::string& error) override {
                const bool ok = QtImageCodec::DecodeOpened(f, canvas, error);
                step("decoded");
                return ok;
            }
            bool DecodeOpenedBits(const OpenedFile& f, CarrierBits& bits, std::string& error) override {
                const bool ok = QtImageCodec::DecodeOpenedBits(f, bits, error);
                step("decoded");
                return ok;
            }
        } images;
        images.step = at;

        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "new text";
        if (c.op == ReadDataFromImage) {
            h.answers = {kAnswerNo};
            // The chooser answers out, the folder the swap may replace by a link.
            h.folders = {d / "out/"};
        }
        OperationContext ctx{ws, h, images, files};
        const Outcome outcome = c.op(ctx);
        // Unhooked before the checks, so later file calls are not swapped.
        files.atStep = nullptr;

        EXPECT_EQ(ListTree(outside.Path()), outsideBefore);
        EXPECT_EQ(ReadBytes(outside / "victim.bmp"), victim);
        EXPECT_EQ(ReadBytes(outside / "data.bin"), "theirs");
        // The file the run opened, under its new name if the carrier was moved aside.
        const std::string opened = c.swap == Swap::Carrier ? d / "moved.bmp" : carrier;
        if (c.ends == Ends::ChangedDuringRun) {
            EXPECT_EQ(outcome, Outcome::Failed);
            // The hide refuses to replace what is no longer its carrier, and the opened file keeps
            // its data.
            EXPECT_EQ(h.Texts().back(), F2("carrier.bmp", kChangedDuringRun));
            EXPECT_EQ(ReadBytes(opened), hidden);
        } else {
            EXPECT_EQ(outcome, Outcome::Done) << ::testing::PrintToString(h.Texts());
        }
        if (c.op == EraseDataFromImage) {
            // The file that was opened is the one erased, under whatever name it has now.
            EXPECT_NE(ReadBytes(opened), hidden);
            ExpectSameButLowBits(Decode(opened), PatternCanvas(96, 80));
        }
        if (c.op == ReadDataFromImage) {
            EXPECT_EQ(h.text, "secret");
            const std::string folder = c.swap == Swap::OutputFolder ? "out-moved" : "out";
            // The read saves into the folder it opened, which after a folder swap is out-moved.
            EXPECT_EQ(ReadBytes(d / (folder + "/data.bin")), "hidden file");
        }
        // No temporary file stays anywhere.
        for (const std::string& entry : ListTree(d.Path()))
            EXPECT_EQ(entry.find(".quillmark-"), std::string::npos) << entry;
    }
}

// The codec tells a test's seam when the picture is decoded.
class SteppedCodec : public QtImageCodec {
public:
    // An empty step is skipped, so this codec also works without a seam.
    std::function<void(const char*)> step;
    bool DecodeOpened(const OpenedFile& f, CarrierCanvas& canvas, std::string& error) override {
        const bool ok = QtImageCodec::DecodeOpened(f, canvas, error);
        if (step) step("decoded");
        return ok;
    }
    bool DecodeOpenedBits(const OpenedFile& f, CarrierBits& bits, std::string& error) override {
        const bool ok = QtImageCodec::DecodeOpenedBits(f, bits, error);
        if (step) step("decoded");
        return ok;
    }
};

// The carrier's folder is swapped for a link to another folder during the run: everything the run
// creates or deletes beside the carrier happens in the folder it opened, nothing in the other one,
// whose files of the same names stay as they were.
TEST_F(Operations, TheCarriersFolderSwappedDuringARunKeepsEveryFileInTheFolderOpened) {
    struct Case {
        const char* name;
        Operation op;
        const char* carrier;
        const char* step;
        int answer;
        std::vector<std::string> after; // the opened folder, moved aside, at the end
    } const cases[] = {
        {"read, the hidden file beside the carrier",
         ReadDataFromImage,
         "carrier.bmp",
         "decoded",
         kAnswerYes,
         {"carrier.bmp", "data.bin"}},
        {"hide, the twin", WriteDataToImage, "photo.jpg", "decoded", kAnswerNo, {"photo.bmp", "photo.jpg"}},
        {"hide, the twin and the original deleted",
         WriteDataToImage,
         "photo.jpg",
         "published",
         kAnswerYes,
         {"photo.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d, outside;
        fs::create_directory(d / "pics");
        const std::string carrier = d / ("pics/" + std::string(c.carrier));
        if (c.op == ReadDataFromImage) {
            SaveBmp(PatternCanvas(96, 80), carrier);
            // The attachment sits outside pics, so the listing of the moved folder holds only what
            // the run creates.
            WriteBytes(d / "data.bin", "hidden file");
            Hide(carrier, "secret", d / "data.bin");
            fs::remove(d / "data.bin");
        } else {
            SaveJpeg(PatternCanvas(96, 80), carrier);
        }
        // Files with the names the run may create or delete, each of which must keep "theirs".
        for (const char* name : {"carrier.bmp", "photo.jpg", "photo.bmp", "data.bin"})
            WriteBytes(outside / name, "theirs");
        const std::vector<std::string> outsideBefore = ListTree(outside.Path());

        PosixFileSystem watched;
        SteppedCodec images;
        bool swapped = false;
        // Swaps once, at the first time the case's step comes, even if the step comes again later.
        const auto at = [&](const char* step) {
            if (swapped || std::string(step) != c.step) return;
            swapped = true;
            fs::rename(d / "pics", d / "pics-moved");
            fs::create_symlink(outside.Path(), d / "pics");
        };
        watched.atStep = at;
        images.step = at;
        ws = Workspace();
        ws.CarrierPath = carrier;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "new text";
        h.answers = {c.answer};
        OperationContext ctx{ws, h, images, watched};
        EXPECT_EQ(c.op(ctx), Outcome::Done) << ::testing::PrintToString(h.Texts());
        EXPECT_TRUE(swapped);
        EXPECT_EQ(ListTree(outside.Path()), outsideBefore);
        for (const std::string& name : outsideBefore)
            EXPECT_EQ(ReadBytes(outside / name), "theirs") << name;
        // The folder that was opened, now under its moved name, holds exactly what the run made
        // there.
        EXPECT_EQ(ListTree(d / "pics-moved"), c.after);
        if (c.op == ReadDataFromImage) {
            EXPECT_EQ(ReadBytes(d / "pics-moved/data.bin"), "hidden file");
        } else {
            EXPECT_EQ(HiddenRecord(d / "pics-moved/photo.bmp", pass), Record("new text"));
        }
    }
}

// Deleting the original goes by the file that was opened: a name that leads elsewhere by then is left
// alone and the run says so; through a link, the picture it leads to goes and the link stays.
TEST_F(Operations, DeletingTheOriginalDeletesOnlyTheFileThatWasOpened) {
    {
        SCOPED_TRACE("the name swapped for another file before the twin was saved");
        TempDir d;
        const std::string jpg = d / "photo.jpg";
        SaveJpeg(PatternCanvas(64, 48), jpg);
        PosixFileSystem watched;
        // At the last step before the twin takes its name, the JPEG is moved aside and a new file
        // is put in its place.
        watched.atStep = [&](const char* step) {
            if (std::string(step) != "published") return;
            fs::rename(jpg, d / "moved.jpg");
            WriteBytes(jpg, "someone else's");
        };
        ws = Workspace();
        ws.CarrierPath = jpg;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "kept";
        h.answers = {kAnswerYes};
        OperationContext ctx{ws, h, codec, watched};
        EXPECT_EQ(WriteDataToImage(ctx), Outcome::Failed);
        EXPECT_EQ(h.Texts().back(), "Failed deleting sourcefile photo.jpg\r\n\r\nIt was changed during the run "
                                    "(renamed, replaced or linked elsewhere); it was not deleted.");
        // The new file at the name is left alone, and the moved JPEG still exists.
        EXPECT_EQ(ReadBytes(jpg), "someone else's");
        EXPECT_TRUE(Exists(d / "moved.jpg"));
        EXPECT_EQ(HiddenRecord(d / "photo.bmp", pass), Record("kept"));
        EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"moved.jpg", "photo.bmp", "photo.jpg"}));
    }
    {
        SCOPED_TRACE("a carrier named through a link");
        TempDir d;
        fs::create_directory(d / "real");
        SaveJpeg(PatternCanvas(64, 48), d / "real/photo.jpg");
        fs::create_symlink(d / "real/photo.jpg", d / "photo.jpg");
        ws = Workspace();
        ws.CarrierPath = d / "photo.jpg";
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "through a link";
        h.answers = {kAnswerYes};
        EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Done) << ::testing::PrintToString(h.Texts());
        // Deleting through a link removes the picture it leads to and keeps the link.
        EXPECT_FALSE(Exists(d / "real/photo.jpg"));
        EXPECT_TRUE(fs::is_symlink(d / "photo.jpg"));
        // The twin goes beside the link, in d, not into real.
        EXPECT_EQ(HiddenRecord(d / "photo.bmp", pass), Record("through a link"));
    }
}

// Another run's advisory lock: a run that changes the carrier waits for none but a shared one of a
// read, and a read none but an exclusive one; the carrier stays as it was.
TEST_F(Operations, OneRunAtATimeChangesACarrier) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(96, 80), carrier);
    Hide(carrier, "first");
    const std::string before = ReadBytes(carrier);
    // Zero wait: a lock held elsewhere refuses the run at once.
    files.lockWaitMs = 0;
    const std::string busy = std::string("\"carrier.bmp\" cannot be changed.\r\n\r\n") + kCarrierBusy;
    const std::string readBusy = std::string("\"carrier.bmp\" cannot be read now.\r\n\r\n") + kCarrierBusy;
    struct Case {
        int lock;
        Operation op;
        Outcome outcome;
        const char* message; // nullptr: none expected beyond the run's own
    } const cases[] = {
        {LOCK_EX, WriteDataToImage, Outcome::Refused, busy.c_str()},
        {LOCK_EX, EraseDataFromImage, Outcome::Refused, busy.c_str()},
        {LOCK_EX, ReadDataFromImage, Outcome::Refused, readBusy.c_str()},
        {LOCK_SH, WriteDataToImage, Outcome::Refused, busy.c_str()},
        {LOCK_SH, ReadDataFromImage, Outcome::Done, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lock) + " " + std::to_string(&c - cases));
        // A separate descriptor stands for another run, holding its lock through flock.
        const int other = ::open(carrier.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // LOCK_NB lets the test fail instead of hanging if the lock cannot be taken.
        ASSERT_EQ(::flock(other, c.lock | LOCK_NB), 0);
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "second";
        EXPECT_EQ(Run(c.op, h), c.outcome);
        if (c.message) {
            EXPECT_EQ(h.Texts(), std::vector<std::string>{c.message});
        }
        // Under every case the carrier keeps its bytes; the shared-lock read changes nothing.
        EXPECT_EQ(ReadBytes(carrier), before);
        ::close(other);
    }
    FakeHost h(ws);
    h.text = "second";
    EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Done) << "the lock ends with the run that held it";
}

// What another program does to the carrier while a run has it decoded is not undone: a write or a new
// name stops the replacement; owner, mode and ACL are taken as they are when the new picture goes in.
TEST_F(Operations, ChangesByOthersDuringARunAreNotUndone) {
    struct Case {
        const char* name;
        Operation op;
        const char* step;
        std::function<void(const std::string& carrier)> change;
        const char* failure; // nullptr: the run succeeds
        fs::perms mode;      // the carrier's mode at the end
    } const cases[] = {
        {"a hard link made while the picture is flushed", WriteDataToImage, "published",
         [](const std::string& c) { fs::create_hard_link(c, c + ".link"); }, kLinkedDuringRun, fs::perms(0644)},
        {"an append during the hide's decode", WriteDataToImage, "decoded",
         [](const std::string& c) { AppendBytes(c, "appended"); }, kWrittenDuringRun, fs::perms(0644)},
        {"an append during the erase's decode", EraseDataFromImage, "decoded",
         [](const std::string& c) { AppendBytes(c, "appended"); },
         "Another program wrote to it during the run; nothing was erased, so that its change is not undone.",
         fs::perms(0644)},
        {"chmod 600 during the decode", WriteDataToImage, "decoded",
         [](const std::string& c) { fs::permissions(c, fs::perms(0600)); }, nullptr, fs::perms(0600)},
        {"chmod 444 during the decode", WriteDataToImage, "decoded",
         [](const std::string& c) { fs::permissions(c, fs::perms(0444)); },
         "Its owner made it read-only during the run; nothing was replaced.", fs::perms(0444)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(96, 80), carrier);
        fs::permissions(carrier, fs::perms(0644));
        Hide(carrier, "first");
        SteppedCodec images;
        PosixFileSystem watched;
        std::string expected;
        // Makes the change once, at the case's step, and records the bytes the other program left.
        const auto at = [&](const char* step) {
            if (std::string(step) != c.step || !expected.empty()) return;
            c.change(carrier);
            expected = ReadBytes(carrier);
        };
        images.step = at;
        watched.atStep = at;
        ws.Passphrase = pass;
        FakeHost h(ws);
        h.text = "second";
        OperationContext ctx{ws, h, images, watched};
        const Outcome outcome = c.op(ctx);
        // The mode at the end is the one the other program set, not the one the run first saw.
        EXPECT_EQ((fs::status(carrier).permissions() & fs::perms::mask), c.mode);
        if (c.failure) {
            EXPECT_EQ(outcome, Outcome::Failed);
            EXPECT_NE(h.Texts().back().find(c.failure), std::string::npos) << h.Texts().back();
            // On failure the carrier holds what the other program wrote, not the run's picture.
            EXPECT_EQ(ReadBytes(carrier), expected);
        } else {
            EXPECT_EQ(outcome, Outcome::Done) << ::testing::PrintToString(h.Texts());
            EXPECT_EQ(HiddenRecord(carrier, pass), Record("second"));
        }
        for (const std::string& entry : ListTree(d.Path()))
            EXPECT_EQ(entry.find(".quillmark-"), std::string::npos) << entry;
    }
}

// A crafted carrier names its hidden file after itself: saved beside it, even when the user agrees to
// replace a file of that name, the carrier stays as it is.
TEST_F(Operations, HiddenFileNeverReplacesTheCarrier) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    CraftCarrier(carrier, Record("trap", "carrier.bmp", "not a picture"));
    const std::string before = ReadBytes(carrier);
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    FakeHost h(ws);
    // Yes to saving beside the carrier, then Yes to replacing the same-named file: still refused
    // with FS.
    h.answers = {kAnswerYes, kAnswerYes};
    EXPECT_EQ(Run(ReadDataFromImage, h), Outcome::Failed);
    EXPECT_EQ(h.Texts(), (std::vector<std::string>{
                             R3("carrier.bmp"), Replace(carrier),
                             FS("It is the carrier or another file this run reads, which Quillmark never replaces.")}));
    EXPECT_EQ(ReadBytes(carrier), before);
    // Nothing else was created beside the carrier.
    EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
}

// The bitmap twin of a JPEG is replaced only where the carrier itself would be: a read-only twin is
// refused before any question about overwriting it.
TEST_F(Operations, ReadOnlyBitmapTwinIsRefused) {
    TempDir d;
    const std::string jpg = d / "photo.jpg", bmp = d / "photo.bmp";
    SaveJpeg(PatternCanvas(64, 48), jpg);
    WriteBytes(bmp, "an older bitmap");
    ::chmod(bmp.c_str(), 0444);
    ws.CarrierPath = jpg;
    ws.Passphrase = pass;
    FakeHost h(ws);
    h.text = "twin";
    // No to M1 keeps the JPEG; the refusal comes before M2 would ask about overwriting.
    h.answers = {kAnswerNo};
    EXPECT_EQ(Run(WriteDataToImage, h), Outcome::Refused);
    EXPECT_EQ(h.Texts(),
              (std::vector<std::string>{M1("photo.bmp", "photo.jpg"), "\"photo.bmp\" cannot be changed." + kCrLf2 +
                                                                          "Its owner has made it read-only."}));
    EXPECT_EQ(ReadBytes(bmp), "an older bitmap");
    EXPECT_EQ(ws.CarrierPath, jpg);
}

// A host whose user cancels every step run aside (the strong key derivation) before it ends.
class CancellingAsideHost : public FakeHost {
public:
    using FakeHost::FakeHost;
    int asides = 0;
    int cancelFrom = 1;   // the first step cancelled; those before it run to their end
    int withProgress = 0; // steps that told their progress
    // Counts each step, and notes whether it passed a progress value. Steps before cancelFrom run
    // their work and succeed; from cancelFrom on it returns false without running the work.
    bool RunAside(std::function<void()> work, const std::atomic<float>* progress) override {
        ++asides;
        if (progress) ++withProgress;
        if (asides < cancelFrom) {
            work();
            return true;
        }
        return false;
    }
};

TEST_F(Operations, ACancelledStrongDerivationStopsTheRunUntouched) {
    TempDir d;
    const std::string carrier = d / "carrier.bmp";
    SaveBmp(PatternCanvas(120, 100), carrier);
    ws.CarrierPath = carrier;
    ws.Passphrase = pass;
    ws.StrongProtection = true;
    const std::string plain = ReadBytes(carrier);

    // Escape during the derivation, the measuring of the costs, or the coding (the one step aside with a
    // progress bar): nothing is saved.
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE("hide cancelled at step " + std::to_string(step));
        CancellingAsideHost write(ws);
        write.text = "the text";
        write.cancelFrom = step;
        EXPECT_EQ(Run(WriteDataToImage, write), Outcome::Refused);
        // The run stops at the first cancelled step: no later step is begun.
        EXPECT_EQ(write.asides, step);
        // Only the third step passes progress.
        EXPECT_EQ(write.withProgress, step == 3 ? 1 : 0);
        ExpectMessages(write, {{"Saving data in image aborted by user.", MsgButtons::OK, MsgIcon::Information}});
        EXPECT_EQ(ReadBytes(carrier), plain);
    }

    FakeHost written(ws);
    written.text = "the text";
    ASSERT_EQ(Run(WriteDataToImage, written), Outcome::Done);
    // Escape during version 2's derivation, or (under a passphrase whose version 2 frame fails) during
    // version 1's, which comes after it.
    for (const std::string& passphrase : {pass, std::string("Tulip garden 43")}) {
        SCOPED_TRACE(passphrase);
        // With the right passphrase the version-2 derivation is step 1. With the other one,
        // version 2's frame fails and version 1's derivation is step 2.
        const int step = passphrase == pass ? 1 : 2;
        ws.Passphrase = passphrase;
        CancellingAsideHost read(ws);
        read.text = "kept";
        read.cancelFrom = step;
        EXPECT_EQ(Run(ReadDataFromImage, read), Outcome::Refused);
        EXPECT_EQ(read.asides, step);
        ExpectMessages(read, {{"Reading data from image aborted by user.", MsgButtons::OK, MsgIcon::Information}});
        EXPECT_EQ(read.text, "kept");
        // A cancelled read also leaves the progress bar at 0.
        EXPECT_EQ(read.progress.back(), 0.0f);
    }
}
