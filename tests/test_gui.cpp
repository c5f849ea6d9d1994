// The rules behind the window that need no widgets: which commands are enabled, where the panels go,
// the texts of numbers and paths, and the passphrase rating. Also the test program's main.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "hiding/cp1252.h"
#include "passphrase/dialogs.h"
#include "workspace/commands.h"
#include "workspace/key_quality.h"
#include "workspace/layout.h"
#include "workspace/text_format.h"

namespace quillmark {
namespace {

// Builds one line that names every enabled menu flag, then every enabled button flag with a "btn:"
// prefix. Two states are compared as text, so a failing case prints the commands that differ. A
// state with no flag on reads "(nothing)", never an empty string.
std::string Describe(const CommandState& s) {
    std::string out;
    for (const auto& [name, on] : s.MenuFlags())
        if (on) out += std::string(out.empty() ? "" : " ") + name;
    for (const auto& [key, on] : s.ButtonFlags())
        if (on) out += std::string(out.empty() ? "" : " ") + "btn:" + key;
    return out.empty() ? "(nothing)" : out;
}

// One row of the table below. The first five fields go into a fresh Workspace, editor is what the
// text box reports, and expected lists only the flags that must be on; every flag not named keeps
// its default of false.
struct CommandCase {
    const char* name;
    std::string carrier;
    bool readOnly = false;
    std::string attached;
    bool printer = false;
    bool textChanged = false;
    EditorState editor;
    CommandState expected;
};

// Each row turns on one condition at a time, so each enabled command can be traced to its cause: a
// bitmap or JPEG carrier, read-only or writable, text or a file to hide, a printer, a selection,
// clipboard text, or something to undo.
TEST(ComputeCommandState, EnablesEachGroupFromWorkspaceAndEditor) {
    // The four editor states are: nothing at all, text without a selection, text with three
    // characters selected, and an empty box with text on the clipboard. Fields not named keep
    // their defaults.
    const EditorState empty{};
    const EditorState text{.textEmpty = false};
    const EditorState selected{.textEmpty = false, .selectionLength = 3};
    const EditorState clipboard{.clipboardHasText = true};
    // Read together, the rows show the rules. Read comes on for a bitmap and for a read-only JPEG,
    // but not for a writable JPEG. Write needs a writable carrier plus text or an attached file.
    // Erase comes on only for the writable bitmaps. Select All and Copy All follow the text alone.
    // Page Setup needs a printer, and Print needs a printer and text. Undo follows undoAvailable,
    // not TextChanged.
    const std::vector<CommandCase> cases = {
        {"no carrier, text and file: carrier commands off",
         "",
         false,
         "/tmp/f.txt",
         false,
         false,
         text,
         {.mnuSelectAll = true, .mnuCopyAll = true}},
        {"read-only JPEG: only read",
         "/p/a.jpg",
         true,
         "/tmp/f.txt",
         false,
         false,
         text,
         {.mnuRead = true, .mnuSelectAll = true, .mnuCopyAll = true, .btnRead = true}},
        {"writable JPEG with text: write only",
         "/p/a.jpg",
         false,
         "",
         false,
         false,
         text,
         {.mnuWrite = true, .mnuSelectAll = true, .mnuCopyAll = true, .btnWrite = true}},
        {"writable JPEG with a file only: write",
         "/p/a.jpg",
         false,
         "/tmp/f.txt",
         false,
         false,
         empty,
         {.mnuWrite = true, .btnWrite = true}},
        {"writable JPEG with nothing to hide: all off", "/p/a.jpg", false, "", false, false, empty, {}},
        {"PHOTO.BMP in capitals is a bitmap",
         "/p/PHOTO.BMP",
         false,
         "",
         false,
         false,
         empty,
         {.mnuRead = true, .mnuErase = true, .btnRead = true}},
        {"writable bitmap with text: read, write, erase",
         "/p/x.bmp",
         false,
         "",
         false,
         false,
         text,
         {.mnuRead = true,
          .mnuWrite = true,
          .mnuErase = true,
          .mnuSelectAll = true,
          .mnuCopyAll = true,
          .btnRead = true,
          .btnWrite = true}},
        {"a path shorter than an extension", "bmp", false, "", false, false, empty, {}},
        {"no printer with text: no page setup or print",
         "",
         false,
         "",
         false,
         false,
         text,
         {.mnuSelectAll = true, .mnuCopyAll = true}},
        {"printer and empty text: setup only", "", false, "", true, false, empty, {.mnuPageSetup = true}},
        {"printer and text: setup and print",
         "",
         false,
         "",
         true,
         false,
         text,
         {.mnuPageSetup = true, .mnuPrint = true, .mnuSelectAll = true, .mnuCopyAll = true, .btnPrint = true}},
        {"selection: cut, copy, delete",
         "",
         false,
         "",
         false,
         false,
         selected,
         {.mnuCut = true,
          .mnuCopy = true,
          .mnuDelete = true,
          .mnuSelectAll = true,
          .mnuCopyAll = true,
          .btnCut = true,
          .btnCopy = true}},
        {"clipboard with text: paste", "", false, "", false, false, clipboard, {.mnuPaste = true, .btnPaste = true}},
        {"clipboard without text: no paste", "", false, "", false, false, empty, {}},
        {"text changed with nothing to undo: no undo", "", false, "", false, true, empty, {}},
        {"something to undo: undo entry and button, changed or not",
         "",
         false,
         "",
         false,
         false,
         EditorState{.undoAvailable = true},
         {.mnuUndo = true, .btnUndo = true}},
    };
    // A fresh Workspace for each case keeps one row's carrier or printer from leaking into the
    // next. SCOPED_TRACE puts the row's name into any failure message.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.CarrierPath = c.carrier;
        ws.CarrierReadOnly = c.readOnly;
        ws.AttachedPath = c.attached;
        ws.PrinterPresent = c.printer;
        ws.TextChanged = c.textChanged;
        // Both sides go through Describe, so the expected struct only has to list the flags that
        // are on.
        EXPECT_EQ(Describe(ComputeCommandState(ws, c.editor)), Describe(c.expected));
    }
}

// ---------------------------------------------------------------------------------------------------

std::string Describe(const MainLayout& l) {
    // Prints every field by name, so a failing layout shows all the places at once and not only
    // the first that differs.
    std::ostringstream o;
    o << "txtMainTop=" << l.txtMainTop << " txtMainHeight=" << l.txtMainHeight
      << " picFileContainerTop=" << l.picFileContainerTop << " picStatusTop=" << l.picStatusTop
      << " picPreviewTop=" << l.picPreviewTop << " picInfoTop=" << l.picInfoTop << " txtMainWidth=" << l.txtMainWidth
      << " picFileContainerWidth=" << l.picFileContainerWidth << " picInfoWidth=" << l.picInfoWidth
      << " picStatusWidth=" << l.picStatusWidth << " lblRNDLeft=" << l.lblRNDLeft
      << " lblImageFileWidth=" << l.lblImageFileWidth << " lblFileWidth=" << l.lblFileWidth;
    return o.str();
}

// Traced through the formulas checked in the next test: picPreviewTop = 6180 − 1200 − 390 − 400 =
// 4190, and txtMainHeight = 5490 − 1200 − 855 − 300 − 390 − 225 = 2520. The three full-width
// panels take innerWidth, 8010.
TEST(LayoutMainWindow, StretchesPanelsOverTheWindow) {
    MainLayout l;
    // True here, where both directions are laid out. The next test shows false when the width is
    // exactly at its threshold or the window is minimised.
    EXPECT_TRUE(
        LayoutMainWindow({.innerWidth = 8010, .innerHeight = 5490, .outerHeight = 6180, .toolbarHeight = 390}, l));
    MainLayout expected;
    expected.picPreviewTop = expected.picInfoTop = 4190;
    expected.picStatusTop = 3765;
    expected.picFileContainerTop = 2910;
    expected.txtMainTop = 440;
    expected.txtMainHeight = 2520;
    expected.txtMainWidth = expected.picFileContainerWidth = expected.picStatusWidth = 8010;
    expected.picInfoWidth = 6460;
    expected.lblRNDLeft = 6715;
    expected.lblImageFileWidth = 6260;
    expected.lblFileWidth = 7010;
    EXPECT_EQ(Describe(l), Describe(expected));
}

// The thresholds are strict. An inner height of exactly 4000, or an inner width of exactly 3000,
// leaves that direction at the MainLayout defaults, while the other direction is still laid out.
TEST(LayoutMainWindow, AppliesEachDirectionOnlyAboveItsThreshold) {
    // A default-constructed MainLayout holds the places that a direction keeps when it is not laid
    // out.
    const MainLayout defaults;
    {
        SCOPED_TRACE("inner height exactly 4000 keeps the vertical places");
        MainLayout l;
        LayoutMainWindow({.innerWidth = 8010, .innerHeight = 4000, .outerHeight = 4690, .toolbarHeight = 390}, l);
        EXPECT_EQ(l.txtMainTop, defaults.txtMainTop);
        EXPECT_EQ(l.txtMainHeight, defaults.txtMainHeight);
        EXPECT_EQ(l.picPreviewTop, defaults.picPreviewTop);
        EXPECT_EQ(l.picFileContainerTop, defaults.picFileContainerTop);
        EXPECT_EQ(l.txtMainWidth, 8010); // the horizontal part still runs
    }
    {
        SCOPED_TRACE("inner height 4001 moves them");
        MainLayout l;
        LayoutMainWindow({.innerWidth = 8010, .innerHeight = 4001, .outerHeight = 4691, .toolbarHeight = 390}, l);
        // 4691 − 1200 − 390 − 400 = 2701: the same formula as the full layout above, one twip past
        // the threshold case.
        EXPECT_EQ(l.picPreviewTop, 4691 - 1200 - 390 - 400);
        // 4001 − 1200 − 855 − 300 − 390 − 225 = 1031.
        EXPECT_EQ(l.txtMainHeight, 4001 - 1200 - 855 - 300 - 390 - 225);
    }
    {
        SCOPED_TRACE("inner width exactly 3000 keeps the horizontal places");
        MainLayout l;
        // False is returned here even though the height, 5490, is above its own threshold.
        EXPECT_FALSE(
            LayoutMainWindow({.innerWidth = 3000, .innerHeight = 5490, .outerHeight = 6180, .toolbarHeight = 390}, l));
        EXPECT_EQ(l.txtMainWidth, defaults.txtMainWidth);
        EXPECT_EQ(l.lblRNDLeft, defaults.lblRNDLeft);
    }
    {
        SCOPED_TRACE("minimised changes nothing");
        MainLayout l;
        // Minimised: nothing is written to l and the result is false.
        EXPECT_FALSE(LayoutMainWindow(
            {.innerWidth = 8010, .innerHeight = 5490, .outerHeight = 6180, .toolbarHeight = 390, .minimized = true},
            l));
        EXPECT_EQ(Describe(l), Describe(defaults));
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(ShortenPath, FitsPathsWithFixedWidthCharacters) {
    // Every byte measures 100 units, so a width of 1100 holds 11 characters. "/a/b.txt" (8
    // characters, 800 units) fits as it is. "/home/user/docs/file.txt" (2400 units) at a width of
    // 2200 becomes "/.../docs/file.txt" (1800 units), since keeping "user" would still measure
    // 2300.
    const auto measure = [](const std::string& t) { return static_cast<int>(t.size()) * 100; };
    struct Case {
        const char* name;
        std::string path;
        int width;
        std::string expected;
    } const cases[] = {
        {"fits unchanged", "/a/b.txt", 1100, "/a/b.txt"},
        {"leading folders dropped", "/home/user/docs/file.txt", 2200, "/.../docs/file.txt"},
        {"exactly the available width loses one more folder", "/home/user/docs/file.txt", 2000, "/.../file.txt"},
        {"a name alone too wide loses characters from its front", "/dir/averyverylongname.txt", 1250, "/.../e.txt"},
        {"nothing left to drop ends the loop", "/home/user/file.txt", 300, "/.../"},
        {"a relative path has no root", "one/two/three.txt", 1600, ".../three.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix stays even when it alone is wider than the width: "/.../" is 500 units
        // against 300. A relative path gets ".../" with no leading slash.
        EXPECT_EQ(ShortenPath(c.path, c.width, measure), c.expected);
    }
}

// A name whose characters take several bytes loses whole characters from its front.
TEST(ShortenPath, DropsWholeCharactersOfANameInUtf8) {
    // Measures by decoded characters, not bytes, so each character costs 100 units whatever its
    // UTF-8 length. The loop tries a cut at every width from 300 to 2400.
    const auto measure = [](const std::string& t) { return static_cast<int>(DecodeUtf8(t).size()) * 100; };
    const std::string path = "/dir/\u00dcrlaub \u00f1 \U0001F600\u20ac\u00dc\u00dc.jpg"; // 2, 4 and 3 bytes
    for (int width = 300; width <= 2400; width += 100) {
        SCOPED_TRACE(width);
        const std::string shortened = ShortenPath(path, width, measure);
        // Decoding and encoding again gives back the same bytes only if no multi-byte sequence was
        // split. The next line also treats a U+FFFD in the decoded text as a cut character.
        EXPECT_EQ(EncodeUtf8(DecodeUtf8(shortened)), shortened) << "a character was cut in half";
        EXPECT_EQ(DecodeUtf8(shortened).find(U'\uFFFD'), std::u32string::npos);
    }
    // At 1500 the result "/.../€ÜÜ.jpg" has 12 characters, 1200 units. It starts at the 3-byte
    // euro sign, so the 4-byte emoji before it was dropped whole.
    EXPECT_EQ(ShortenPath(path, 1500, measure), "/.../\u20ac\u00dc\u00dc.jpg");
}

// The expected values use 15 units per pixel (1024 px gives 15360) and centre an 8130 by 6180
// window: left = area left + (area width − 8130) / 2. For the first area that is (15360 − 8130) /
// 2 = 3615. The area's own offset, from a panel or a second screen, is added to the result.
TEST(CentredPlace, CentresInTheAvailableAreaWhereverItStarts) {
    struct Case {
        const char* name;
        QRect available; // pixels
        double expectedLeft, expectedTop;
    } const cases[] = {
        {"area at the screen's corner", QRect(0, 0, 1024, 768), (15360 - 8130) / 2.0, (11520 - 6180) / 2.0},
        {"panel at the top and on the left", QRect(64, 32, 1216, 736), 960 + (18240 - 8130) / 2.0,
         480 + (11040 - 6180) / 2.0},
        {"second screen to the right", QRect(1920, 0, 1280, 1024), 28800 + (19200 - 8130) / 2.0, (15360 - 6180) / 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The place comes back as a QPointF and is compared as doubles.
        const QPointF p = CentredPlace(c.available, 8130, 6180);
        EXPECT_DOUBLE_EQ(p.x(), c.expectedLeft);
        EXPECT_DOUBLE_EQ(p.y(), c.expectedTop);
    }
}

// Rectangles are x, y, width and height in pixels. 542 by 412 is the size used when the stored
// placement cannot be kept; it is centred in home. On the left screen that gives (1920 − 542) / 2
// = 689 and (1040 − 412) / 2 = 314; on the scaled one, (960 − 542) / 2 = 209 and (510 − 412) / 2 =
// 49.
TEST(FitWindowPlacement, KeepsWhatFitsMovesWhatHangsOverAndRestartsWhatCannotBeSeen) {
    // Two screens side by side; the right one is smaller and has a panel at its top.
    const std::vector<PixelRect> two = {{0, 0, 1920, 1040}, {1920, 24, 1280, 1000}};
    const std::vector<PixelRect> one = {{0, 0, 960, 510}}; // the same left screen at scale 2
    struct Case {
        const char* name;
        PixelRect stored;
        const std::vector<PixelRect>& areas;
        PixelRect expected;
    } const cases[] = {
        {"wholly on the left screen", {100, 80, 608, 476}, two, {100, 80, 608, 476}},
        {"wholly on the right screen", {2000, 100, 608, 476}, two, {2000, 100, 608, 476}},
        {"exactly the area", {0, 0, 1920, 1040}, two, {0, 0, 1920, 1040}},
        {"across both screens: onto the one showing most", {1700, 100, 608, 476}, two, {1920, 100, 608, 476}},
        {"hanging over the bottom", {100, 900, 608, 476}, two, {100, 1040 - 476, 608, 476}},
        {"above the right screen's panel", {2100, 0, 608, 476}, two, {2100, 24, 608, 476}},
        {"only a title bar corner showing", {-600, -470, 608, 476}, two, {0, 0, 608, 476}},
        {"Left=40000, Top=30000 (twips 600000, 450000)", {40000, 30000, 608, 476}, two, {689, 314, 542, 412}},
        {"scale 2 after scale 1: too large for the screen", {600, 300, 1400, 900}, one, {209, 49, 542, 412}},
        {"scale 2, a size that fits but hangs over", {600, 300, 608, 476}, one, {352, 34, 608, 476}},
        {"a screen unplugged: the place was on it", {2000, 100, 608, 476}, one, {209, 49, 542, 412}},
        {"no screen at all", {100, 80, 608, 476}, {}, {209, 49, 542, 412}},
    };
    // Moved rather than reset: across both screens, 388 pixels show on the right screen against
    // 220 on the left, so x becomes 1920. Hanging over the bottom gives y = 1040 − 476 = 564. At
    // scale 2, 608 by 476 fits but is pushed in to (960 − 608, 510 − 476) = (352, 34).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The home area is the left screen of the two-screen layout, and the 960 by 510 area in
        // every other case. That includes the empty list, so "no screen at all" still has an area
        // to centre in.
        const PixelRect home = c.areas.size() == 2 ? c.areas[0] : PixelRect{0, 0, 960, 510};
        const PixelRect p = FitWindowPlacement(c.stored, c.areas, home, 542, 412);
        EXPECT_EQ(p, c.expected) << p.x << "," << p.y << " " << p.w << "x" << p.h;
    }
}

// Halves round away from zero, so 1234.5 gives 1235 and −1234.5 gives −1235. The digits are then
// grouped by thousands with the separator given, a comma or a dot.
TEST(TextFormat, FormatNumberRoundsHalfAwayAndGroups) {
    struct Case {
        double value;
        std::string separator, expected;
    } const cases[] = {
        {1234.5, ",", "1,235"},      {2929.6875, ",", "2,930"},   {0, ",", "0"},
        {999.4, ",", "999"},         {1234567, ".", "1.234.567"}, {-1234.5, ",", "-1,235"},
        {1000000, ",", "1,000,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatNumber(c.value, c.separator), c.expected);
    }
}

// Only the number at the start is read. A leading blank is skipped, "12abc" gives 12, text without
// digits gives 0, and a value too large stops at INT32_MAX. A fraction rounds its half to the even
// neighbour: "7.5" gives 8 but "6.5" gives 6.
TEST(TextFormat, LeadingNumberReadsTheStartOfAStoredText) {
    struct Case {
        std::string text;
        int32_t expected;
    } const cases[] = {
        {"12abc", 12}, {"abc", 0}, {"7.5", 8}, {"6.5", 6}, {" 11", 11}, {"", 0}, {"-3", -3}, {"99999999999", INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(LeadingNumber(c.text), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(KeyQuality, RatesLengthMixAndRepetition) {
    // Only the end holds the capital, so no prefix repeats over the whole text.
    const std::string longMixed = std::string(4996, 'a') + "B3 x";
    // Fewer than five characters rate 0, and so does text made wholly of one repeated block
    // ("ababab"). "ababa" is not whole repetitions and rates 20, like any five letters. Each
    // further kind of character (capitals, digits, others such as a hyphen or a blank) raises the
    // rating, capped at 100. An underscore or a backslash adds nothing.
    struct Case {
        const char* name;
        std::string passphrase;
        int expected;
    } const cases[] = {
        {"four characters", "abcd", 0},
        {"five lower-case letters", "abcde", 20},
        {"whole repetition", "ababab", 0},
        {"repetition cut short", "ababa", 20},
        {"mixed case", "aBcDe", 30},
        {"upper, lower, digit, blank in 7", "aB3 xyz", 94},
        {"upper, lower, digit, blank in 8", "aB3 xyzw", 100},
        {"digits without letters", "12345", 20},
        {"underscore earns nothing", "abc_d", 20},
        {"backslash earns nothing", "abc\\d", 20},
        {"hyphen is another character", "abc-d", 30},
        {"blank is another character", "abc d", 30},
        {"5000 characters stay at 100", longMixed, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyQuality(c.passphrase), c.expected);
    }
}

// PassphraseQuality takes the typed QString. A character outside ASCII counts as an "other"
// character whether Windows-1252 holds it (the euro sign) or not (Cyrillic). So "abcd" plus either
// rates 30, like "abc-d", while "abcd" alone stays at 0 for its length.
TEST(KeyQuality, TypedPassphrasesOutsideAsciiCountAsOtherCharacters) {
    EXPECT_EQ(PassphraseQuality(QString::fromUtf8("abcd\u20AC")), 30); // euro sign, in Windows-1252
    EXPECT_EQ(PassphraseQuality(QString::fromUtf8("abcd\u0416")), 30); // Cyrillic, outside it
    EXPECT_EQ(PassphraseQuality(QStringLiteral("abcd")), 0);
}

} // namespace
} // namespace quillmark

// The environment is set before QApplication is constructed, because Qt chooses the platform
// plugin from QT_QPA_PLATFORM during that construction.
int main(int argc, char** argv) {
    // Listing the tests runs this binary too, without the environment ctest gives the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing may reach the user's own settings, whatever a test forgets.
    QTemporaryDir config;
    // The temporary folder lives until main returns, after every test has run, and is removed
    // then. On platforms that follow XDG_CONFIG_HOME, settings saved to the default place end up
    // in it.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // QApplication removes the Qt options it recognises from argc and argv, so InitGoogleTest sees
    // only what is left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
