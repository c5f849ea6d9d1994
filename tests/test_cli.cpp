// quillmark-cli as a script would use it: the built binary, pipes for its input and output.
#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli_run.h"
#include "image_files.h"

using namespace quillmark;
using namespace quillmark::testing;
namespace fs = std::filesystem;

namespace {

// The passphrase as typed on standard input, line end included; the wrong one used below differs
// only in its last digit.
const std::string kPass = "Tulip garden 42\n";

// A carrier with a text and a file hidden by the tool under kPass.
class Cli : public ::testing::Test {
protected:
    TempDir d;
    // allBytes holds each byte value 0 .. 255 once, so the attached file's round trip covers NUL,
    // CR, LF and high bytes.
    std::string carrier, allBytes;

    void SetUp() override {
        for (int i = 0; i < 256; ++i)
            allBytes += static_cast<char>(i);
        carrier = d / "carrier.bmp";
        SaveBmp(PatternCanvas(120, 100), carrier);
        WriteBytes(d / "pass.txt", kPass);
        WriteBytes(d / "text.txt", "Hello\nWorld\n");
        fs::create_directory(d / "src");
        WriteBytes(d / "src/data.bin", allBytes);
        fs::create_directory(d / "out");
    }

    void HideAll() {
        // Text, attachment and passphrase all come from files, so this hide reads nothing from
        // standard input.
        const Result r = RunCli({"hide", carrier, "--text-file", d / "text.txt", "--attach", d / "src/data.bin",
                                 "--passphrase-file", d / "pass.txt"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
};

} // namespace

TEST_F(Cli, HideThenReadRoundTrip) {
    HideAll();
    // Relative names, run from the temporary folder, so the paths must resolve against the working
    // folder.
    const Result r =
        RunCli({"read", "carrier.bmp", "--text-out", "text-back.txt", "--out-dir", "out"}, kPass, d.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(d / "text-back.txt"), "Hello\nWorld\n");
    EXPECT_EQ(ReadBytes(d / "out/data.bin"), allBytes);
    // With --text-out the text goes to the file and nothing to standard output.
    EXPECT_EQ(r.out, "");

    // Without --text-out the text goes to standard output; the identical file needs no question.
    const Result again = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "Hello\nWorld\n");
    EXPECT_FALSE(Has(again.err, "already exists")) << again.err;
}

TEST_F(Cli, WrongPassphraseFails) {
    HideAll();
    const Result r = RunCli({"read", carrier, "--out-dir", d / "out"}, "Tulip garden 43\n");
    EXPECT_EQ(r.code, 1);
    // Matched as the tool prints it, spelling included.
    EXPECT_TRUE(Has(r.err, "Failed reading the data from carrier.bmp\n\n"
                           "This may be caused by the following:\n\n"
                           "- Wrong passphraze or passphraze contains errors.\n"
                           "- The data in the image contains errors or is corrupted.\n"
                           "- The image doesn't contain any data.\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    // A failed read leaves no file behind.
    EXPECT_TRUE(fs::is_empty(d / "out"));
}

TEST_F(Cli, ExistingDifferentFileIsReplacedOnlyWithYes) {
    HideAll();
    WriteBytes(d / "out/data.bin", "someone else's file");
    const Result kept = RunCli({"read", carrier, "--out-dir", d / "out", "--text-out", d / "t.txt"}, kPass);
    // Without --yes there is nobody to ask, so the tool refuses, exits with 1 and keeps the
    // existing file.
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(Has(kept.err, "Not replaced: pass --yes to replace it.")) << kept.err;
    EXPECT_EQ(ReadBytes(d / "out/data.bin"), "someone else's file");

    const Result replaced =
        RunCli({"read", carrier, "--out-dir", d / "out", "--yes", "--text-out", d / "t.txt"}, kPass);
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadBytes(d / "out/data.bin"), allBytes);
}

TEST_F(Cli, ConvertedCarrierTwinIsOverwrittenOnlyWithYes) {
    const std::string jpg = d / "photo.jpg";
    // A hide in a JPEG writes a bitmap next to it (photo.bmp); here that name is already taken.
    SaveJpeg(PatternCanvas(64, 48), jpg);
    WriteBytes(d / "photo.bmp", "an older bitmap");
    const std::vector<std::string> hide = {"hide",        jpg, "--text-file", d / "text.txt", "--passphrase-file",
                                           d / "pass.txt"};
    const Result kept = RunCli(hide);
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(Has(kept.err, "Not overwritten: pass --yes to overwrite it.")) << kept.err;
    EXPECT_EQ(ReadBytes(d / "photo.bmp"), "an older bitmap");

    std::vector<std::string> yes = hide;
    yes.push_back("--yes");
    const Result done = RunCli(yes);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_TRUE(Exists(jpg)); // kept without --delete-source
    // The data is read from the bitmap twin, not from the JPEG.
    const Result back = RunCli({"read", d / "photo.bmp"}, kPass);
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "Hello\nWorld\n");
}

TEST_F(Cli, PassphraseQualityIsCheckedWhenHiding) {
    struct Case {
        const char* passphrase;
        int code;
        const char* message;
    } cases[] = {
        {"abab ab", 0, ""},
        {"abcabc", 1, "Passphrase too short or contains repetitions."},
        {"abc", 1, "Passphrase too short or contains repetitions."},
        {"", 1, "No passphrase given."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase);
        // The carrier is saved again each round, so a hide that succeeded in an earlier case does
        // not carry over.
        SaveBmp(PatternCanvas(120, 100), carrier);
        const std::string before = ReadBytes(carrier);
        // Without --passphrase-file the passphrase is read from standard input.
        const Result r = RunCli({"hide", carrier, "--text-file", d / "text.txt"}, std::string(c.passphrase) + "\n");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        // The carrier must be unchanged exactly when the hide failed.
        EXPECT_EQ(ReadBytes(carrier) == before, c.code != 0);
    }
}

TEST_F(Cli, WrongUsageExitsWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", "carrier.bmp"}, "unknown command \"frobnicate\""},
        {{"read", "carrier.bmp", "--bogus"}, "unknown option --bogus for read"},
        {{"erase", "carrier.bmp", "--yes"}, "unknown option --yes for erase"},
        {{"hide"}, "no carrier image given"},
        {{"read", "carrier.bmp", "other.bmp"}, "more than one carrier given"},
        {{"read", "carrier.bmp", "--out-dir"}, "--out-dir needs a value"},
        {{"hide", "carrier.bmp", "--passphrase-file", "pass.txt"}, "Nothing to hide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string before = ReadBytes(carrier);
        // Each run starts in the temporary folder with a passphrase on standard input, so only the
        // usage error can stop it: exit code 2 and an untouched carrier.
        const Result r = RunCli(c.args, kPass, d.Path());
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadBytes(carrier), before);
    }
}

TEST_F(Cli, MissingCarrierFails) {
    const Result r = RunCli({"read", d / "nowhere.bmp"}, kPass);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "does not exist")) << r.err;
}

TEST_F(Cli, HelpVersionAndInfo) {
    const Result help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.starts_with("Usage:\n")) << help.out;
    const Result version = RunCli({"--version"});
    EXPECT_EQ(version.code, 0);
    // QUILLMARK_VERSION comes from the build, so the test follows the binary it runs.
    EXPECT_EQ(version.out, std::string("quillmark-cli ") + QUILLMARK_VERSION + "\n");
    SaveBmp(PatternCanvas(64, 64), d / "small.bmp");
    const Result info = RunCli({"info", d / "small.bmp"});
    EXPECT_EQ(info.code, 0) << info.err;
    // Fixed figures for a 64 x 64 pattern: 1532 bytes sealed in the plain form, 480 in the strong
    // form.
    EXPECT_TRUE(info.out.starts_with("width: 64\nheight: 64\nbitmap: yes\nlargest sealed payload: 1532 bytes\n"
                                     "largest file that surely fits: 0 bytes (no text, a name of up to 255 "
                                     "characters, contents that do not compress)\n"
                                     "plain form, low-risk size: "))
        << info.out;
    EXPECT_TRUE(Has(info.out, "strong form, largest sealed payload: 480 bytes\nstrong form, low-risk size: "))
        << info.out;

    // A hide beyond the low-risk size is done, with a warning.
    WriteBytes(d / "pass.txt", "Tulip garden 42\n");
    // 600 bytes of text exceed this picture's low-risk size; the hide still succeeds and only
    // warns.
    WriteBytes(d / "note.txt", std::string(600, 'x'));
    const Result hide =
        RunCli({"hide", d / "small.bmp", "--text-file", d / "note.txt", "--passphrase-file", d / "pass.txt"});
    EXPECT_EQ(hide.code, 0) << hide.err;
    EXPECT_TRUE(Has(hide.err, "Warning: The hidden data takes ")) << hide.err;
    EXPECT_TRUE(Has(hide.err, "in the plain form")) << hide.err;

    // The warning names the low-risk size info gives, the one from the picture's content, however far
    // beyond it the payload is; half of this picture is flat, so it hides less than any picture of its
    // size could (22 bytes in the plain form).
    CarrierCanvas half = PatternCanvas(400, 300);
    // Sets the first half of the Bgr bytes to 128, so that half of the picture is flat.
    std::fill(half.Bgr.begin(), half.Bgr.begin() + static_cast<std::ptrdiff_t>(half.Bgr.size() / 2), uint8_t{128});
    SaveBmp(half, d / "half.bmp");
    const Result halfInfo = RunCli({"info", d / "half.bmp"});
    const std::string plainLine = "plain form, low-risk size: ";
    const size_t at = halfInfo.out.find(plainLine);
    ASSERT_NE(at, std::string::npos) << halfInfo.out;
    const size_t from = at + plainLine.size();
    // The figure runs from just after the label to the next space.
    const std::string figure = halfInfo.out.substr(from, halfInfo.out.find(' ', from) - from);
    // 22 is the figure the size alone would give, so this check makes sure the next one proves
    // that the warning quotes the content-based figure.
    ASSERT_NE(figure, "22");
    const Result halfHide =
        RunCli({"hide", d / "half.bmp", "--text-file", d / "note.txt", "--passphrase-file", d / "pass.txt"});
    EXPECT_EQ(halfHide.code, 0) << halfHide.err;
    // The warning must quote the very figure info printed.
    EXPECT_TRUE(Has(halfHide.err, "in the plain form (about " + figure + " bytes). ")) << halfHide.err;
}

// A bitmap decoded from a JPEG (through Qt, as the tool decodes) and the JPEG itself: info gives no
// low-risk size and says why, and so does a hide's warning in either form; a picture that never was a
// JPEG is not told so.
TEST_F(Cli, JpegBornPicturesAreToldSo) {
    SaveJpeg(PatternCanvas(200, 150), d / "photo.jpg");
    // Decoded as the tool decodes, so the bitmap holds only colours that a JPEG decoder makes.
    const CarrierCanvas twin = DecodedByQt(d / "photo.jpg");
    ASSERT_GT(twin.W, 0);
    SaveBmp(twin, d / "twin.bmp");
    // Two twins because a hide changes its file: one is used for the strong form and one for the
    // plain form.
    SaveBmp(twin, d / "twin2.bmp");
    const std::string instead = "Hide in a picture that never was a JPEG instead, such as a PNG screenshot or a "
                                "photo saved as PNG or TIFF from a camera's RAW file.";
    const std::string onceJpeg = "This picture was once a JPEG: its colours are all ones a JPEG decoder makes, so "
                                 "any change to its pixels can be detected, whatever the size (low-risk size: 0). " +
                                 instead;
    const std::string isJpeg = "This picture is a JPEG: its bitmap or PNG copy keeps the colours a JPEG decoder "
                               "makes, so any change to its pixels can be detected, whatever the size (low-risk "
                               "size: 0). " +
                               instead;
    const struct {
        const char* file;
        std::string notice; // empty: none
    } infos[] = {{"twin.bmp", onceJpeg}, {"photo.jpg", isJpeg}, {"carrier.bmp", ""}};
    for (const auto& c : infos) {
        SCOPED_TRACE(c.file);
        const Result info = RunCli({"info", d / c.file});
        ASSERT_EQ(info.code, 0) << info.err;
        if (c.notice.empty()) {
            EXPECT_FALSE(Has(info.out, "JPEG")) << info.out;
            continue;
        }
        // Both forms report a low-risk size of 0 for a JPEG-born picture.
        EXPECT_TRUE(Has(info.out, "plain form, low-risk size: 0 bytes\n")) << info.out;
        EXPECT_TRUE(Has(info.out, "strong form, low-risk size: 0 bytes\n")) << info.out;
        EXPECT_TRUE(
            Has(info.out, "larger ones may be. Textured photos hide more than flat graphics or screenshots.)\n" +
                              c.notice + "\n(A picture like it that never was a JPEG would hide about "))
            << info.out;
    }

    WriteBytes(d / "note.txt", "A short note.");
    const struct {
        const char* file;
        bool strong;
        std::string warning;
    } hides[] = {{"twin.bmp", true, "in the strong form (about 0 bytes). " + onceJpeg},
                 {"twin2.bmp", false, "in the plain form (about 0 bytes). " + onceJpeg},
                 {"photo.jpg", true, "in the strong form (about 0 bytes). " + isJpeg}};
    // Each hide must succeed and warn, naming the form, the figure 0 and the picture's notice.
    for (const auto& c : hides) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"hide",         d / c.file,          "--text-file",
                                         d / "note.txt", "--passphrase-file", d / "pass.txt"};
        if (c.strong) args.push_back("--strong");
        const Result hide = RunCli(args);
        EXPECT_EQ(hide.code, 0) << hide.err;
        EXPECT_TRUE(Has(hide.err, "Warning: The hidden data takes ")) << hide.err;
        EXPECT_TRUE(Has(hide.err, c.warning)) << hide.err;
    }
}

TEST_F(Cli, EraseLeavesNothingToRead) {
    HideAll();
    // Erasing takes no passphrase; no input is given.
    const Result erase = RunCli({"erase", carrier});
    EXPECT_EQ(erase.code, 0) << erase.err;
    EXPECT_TRUE(Has(erase.err, "Erasing data from \"carrier.bmp\" completed.")) << erase.err;
    const Result r = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Failed reading the data from carrier.bmp")) << r.err;
}

TEST_F(Cli, PassphraseIsTheFirstLineOfAnOpenPipe) {
    HideAll();
    // The fourth argument keeps the input pipe open after the passphrase, so the tool must take
    // the first line without waiting for the end of input.
    const Result r = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass, "", true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Hello\nWorld\n");
    // A signal while the tool waits for the passphrase ends it at once, with 128 + the signal.
    const std::string before = ReadBytes(carrier);
    // No passphrase on an open pipe: the tool waits and is sent SIGTERM.
    const Result stopped = RunCli({"hide", carrier, "--text-file", d / "text.txt"}, "", "", true, SIGTERM);
    EXPECT_EQ(stopped.code, 128 + SIGTERM) << stopped.err;
    EXPECT_EQ(ReadBytes(carrier), before);
    // Only the files made by SetUp and by the read above remain: the stopped hide left no
    // temporary or partial file.
    EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"carrier.bmp", "out", "out/data.bin", "pass.txt", "src",
                                                            "src/data.bin", "text.txt"}));
}

// Only regular files are read, and sizes are checked before reading.
TEST_F(Cli, InputsMustBeRegularFilesOfBoundedSize) {
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    fs::create_directory(d / "folder");
    // 32001 characters, one above the 32000 limit.
    WriteBytes(d / "long.txt", std::string(32001, 'x'));
    // 16000 line breaks at two characters each plus one x: 32001.
    WriteBytes(d / "lines.txt", std::string(16000, '\n') + "x"); // 32,001 as the window counts
    // 200000 bytes, above the 96000-byte limit that is checked before reading.
    WriteBytes(d / "huge.txt", std::string(200000, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"info", d / "pipe"}, "The carrier " + d / "pipe" + " is a named pipe (FIFO), not a regular file."},
        {{"read", d / "folder"}, "The carrier " + d / "folder" + " is a folder, not a regular file."},
        {{"hide", carrier, "--text-file", d / "pipe"}, "is a named pipe (FIFO), not a regular file."},
        {{"hide", carrier, "--attach", d / "folder"}, "is a folder, not a regular file."},
        {{"hide", carrier, "--text-file", d / "text.txt", "--passphrase-file", d / "pipe"},
         "Cannot read the passphrase file " + d / "pipe" + ": It is a named pipe (FIFO), not a regular file."},
        {{"hide", carrier, "--text-file", d / "long.txt"},
         "has 32001 characters (a line break counts as two); at most 32000 can be hidden."},
        {{"hide", carrier, "--text-file", d / "lines.txt"}, "has 32001 characters"},
        {{"hide", carrier, "--text-file", d / "huge.txt"}, "It is larger than 96000 bytes."},
    };
    const std::string before = ReadBytes(carrier);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result r = RunCli(c.args, kPass);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(ReadBytes(carrier), before);
    // The FIFO was neither read as an input nor replaced.
    EXPECT_TRUE(fs::is_fifo(d / "pipe"));
}

TEST_F(Cli, CarrierThroughALinkAndReadOnlyCarriers) {
    fs::rename(carrier, d / "real.bmp");
    // A relative link carrier.bmp -> real.bmp: the hide goes through the link, and the link must
    // still be a link afterwards.
    fs::create_symlink("real.bmp", carrier);
    HideAll();
    EXPECT_TRUE(fs::is_symlink(carrier));
    // Reading the target finds the data hidden through the link.
    const Result r = RunCli({"read", d / "real.bmp", "--out-dir", d / "out"}, kPass);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Hello\nWorld\n");

    // Read-only for everyone; the refusal names the path as given (carrier.bmp), not the link's
    // target.
    fs::permissions(d / "real.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadBytes(d / "real.bmp");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hide", carrier, "--text-file", d / "text.txt", "--passphrase-file", d / "pass.txt"},
          {"erase", carrier}}) {
        const Result refused = RunCli(args);
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(Has(refused.err, "\"carrier.bmp\" cannot be changed.\n\nIts owner has made it read-only."))
            << refused.err;
    }
    EXPECT_EQ(ReadBytes(d / "real.bmp"), before);
}

TEST_F(Cli, TextOutWritesThroughDevicesAndReplacesOnlyWithYes) {
    HideAll();
    std::vector<std::string> read = {"read", carrier, "--out-dir", d / "out", "--text-out"};
    // Runs a read with --text-out target, adding --yes when asked.
    auto with = [&](const std::string& target, bool yes = false) {
        std::vector<std::string> args = read;
        args.push_back(target);
        if (yes) args.push_back("--yes");
        return RunCli(args, kPass);
    };
    // A named pipe is written into, not replaced.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader waits on its own
    // thread while the tool writes.
    std::thread reader([&] { received = ReadBytes(d / "pipe"); });
    const Result piped = with(d / "pipe");
    // A run that failed before opening the pipe would leave the reader waiting for a writer forever.
    if (const int unblock = ::open((d / "pipe").c_str(), O_WRONLY | O_NONBLOCK); unblock >= 0) ::close(unblock);
    reader.join();
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(received, "Hello\nWorld\n");
    EXPECT_TRUE(fs::is_fifo(d / "pipe"));
    // Making a device node needs root; the node made here is the character device named null,
    // written through and not replaced.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_EQ(with(d / "null").code, 0);
        EXPECT_TRUE(fs::is_character_file(d / "null"));
    }
    const std::string before = ReadBytes(carrier);
    // --text-out naming the carrier is refused even with --yes, and the carrier is left unchanged.
    const Result itself = with(carrier, true);
    EXPECT_EQ(itself.code, 1);
    EXPECT_TRUE(Has(itself.err, "is the carrier itself")) << itself.err;
    EXPECT_EQ(ReadBytes(carrier), before);

    WriteBytes(d / "notes.txt", "mine");
    const Result kept = with(d / "notes.txt");
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(Has(kept.err, "already exists. Not replaced: pass --yes to replace it.")) << kept.err;
    EXPECT_EQ(ReadBytes(d / "notes.txt"), "mine");
    // With --yes the existing file is replaced by the text.
    EXPECT_EQ(with(d / "notes.txt", true).code, 0);
    EXPECT_EQ(ReadBytes(d / "notes.txt"), "Hello\nWorld\n");

    fs::create_symlink("nowhere", d / "dangling");
    // A link that leads nowhere is refused even with --yes; the link stays, and its target is
    // never created.
    const Result dangling = with(d / "dangling", true);
    EXPECT_EQ(dangling.code, 1);
    EXPECT_TRUE(fs::is_symlink(d / "dangling"));
    EXPECT_FALSE(fs::exists(d / "nowhere"));
}

// The hidden file cannot be saved (a folder has its name): the text still arrives, the run fails.
TEST_F(Cli, TextIsDeliveredWhenTheFileCannotBeSaved) {
    HideAll();
    // A folder under the hidden file's name makes saving that file fail.
    fs::create_directory(d / "out/data.bin");
    const Result r = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Hello\nWorld\n");
    EXPECT_TRUE(Has(r.err, "Failed saving the extracted file.")) << r.err;
    EXPECT_TRUE(fs::is_directory(d / "out/data.bin"));
}

TEST_F(Cli, TextThatCannotReachStandardOutputFailsTheRead) {
    // Standard output on a full disk: the text is lost there, so the run must fail and say so.
    HideAll();
    // QProcess is used directly so that standard output can go to /dev/full, where every write
    // fails with "No space left on device".
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(QUILLMARK_CLI), {QStringLiteral("read"), QString::fromStdString(carrier),
                                            QStringLiteral("--out-dir"), QString::fromStdString(d / "out")});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The passphrase is written, then input is closed so the tool sees its end.
    p.write(kPass.data(), static_cast<qint64>(kPass.size()));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_TRUE(Has(err, "Cannot write the text to standard output: No space left on device")) << err;
}

TEST_F(Cli, StrongFormRoundTripsAndRefusesAWrongPassphrase) {
    struct Case {
        const char* name;
        bool text, file;
    } cases[] = {{"text only", true, false}, {"file only", false, true}, {"text and file", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveBmp(PatternCanvas(120, 100), carrier);
        // out is emptied each round, so Exists sees only this round's file.
        fs::remove_all(d / "out");
        fs::create_directory(d / "out");
        std::vector<std::string> hide = {"hide", carrier, "--strong", "--passphrase-file", d / "pass.txt"};
        if (c.text) hide.insert(hide.end(), {"--text-file", d / "text.txt"});
        if (c.file) hide.insert(hide.end(), {"--attach", d / "src/data.bin"});
        const Result hidden = RunCli(hide);
        ASSERT_EQ(hidden.code, 0) << hidden.err;

        const Result r = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.text ? "Hello\nWorld\n" : "");
        EXPECT_EQ(Exists(d / "out/data.bin"), c.file);
        if (c.file) {
            EXPECT_EQ(ReadBytes(d / "out/data.bin"), allBytes);
        }
    }

    fs::remove_all(d / "out");
    fs::create_directory(d / "out");
    // A read with the wrong passphrase fails, writes nothing to standard output and leaves out
    // empty.
    const Result wrong = RunCli({"read", carrier, "--out-dir", d / "out"}, "Tulip garden 43\n");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(Has(wrong.err, "Failed reading the data from carrier.bmp")) << wrong.err;
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(fs::is_empty(d / "out"));
}

// Paths go to the kernel as given: "w/link/.." is the folder above where the link leads, for the
// carrier as for --out-dir.
TEST_F(Cli, DotDotAfterALinkIsResolvedByTheKernel) {
    fs::create_directories(d / "w");
    fs::create_directories(d / "other/inner");
    // w/link leads to other/inner, so for the kernel w/link/.. is other, while dropping "link/.."
    // from the text would give w.
    fs::create_symlink(d / "other/inner", d / "w/link");
    SaveBmp(PatternCanvas(64, 48), d / "w/c.bmp");
    SaveBmp(PatternCanvas(120, 100), d / "other/c.bmp");
    const std::string mine = ReadBytes(d / "w/c.bmp");
    const Result hidden = RunCli({"hide", d / "w/link/../c.bmp", "--text-file", d / "text.txt", "--attach",
                                  d / "src/data.bin", "--passphrase-file", d / "pass.txt"});
    EXPECT_EQ(hidden.code, 0) << hidden.err;
    // The hide went into other/c.bmp; w/c.bmp is untouched.
    EXPECT_EQ(ReadBytes(d / "w/c.bmp"), mine);
    // other/c.bmp, now holding the data, is read into w/link/.., which is other.
    const Result read = RunCli({"read", d / "other/c.bmp", "--out-dir", d / "w/link/.."}, kPass);
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(ReadBytes(d / "other/data.bin"), allBytes);
    EXPECT_FALSE(Exists(d / "data.bin"));
    const std::string before = ReadBytes(d / "other/c.bmp");
    // Erasing through the same path changes other/c.bmp and leaves w/c.bmp alone.
    EXPECT_EQ(RunCli({"erase", d / "w/link/../c.bmp"}).code, 0);
    EXPECT_NE(ReadBytes(d / "other/c.bmp"), before);
    EXPECT_EQ(ReadBytes(d / "w/c.bmp"), mine);
}

// One rule for the passphrase line, wherever it comes from: it ends at the first CR or LF.
TEST_F(Cli, ALoneCarriageReturnEndsThePassphraseFromEverySource) {
    // The lone CR ends the passphrase, so it is "Correct Horse 42!" and "junk" is dropped.
    const std::string line = "Correct Horse 42!\rjunk\n";
    WriteBytes(d / "cr.txt", line);
    const Result hidden = RunCli({"hide", carrier, "--text-file", d / "text.txt", "--passphrase-file", d / "cr.txt"});
    ASSERT_EQ(hidden.code, 0) << hidden.err;
    // The full line with its CR and the bare passphrase both read the data from standard input.
    for (const std::string& input : {line, std::string("Correct Horse 42!\n")}) {
        const Result piped = RunCli({"read", carrier}, input);
        EXPECT_EQ(piped.code, 0) << piped.err;
        EXPECT_EQ(piped.out, "Hello\nWorld\n");
    }
}

// The bitmap twin follows the carrier's read-only rule, --yes or not; the question about the carrier's
// folder is not printed when --out-dir answers it.
TEST_F(Cli, ReadOnlyTwinIsRefusedEvenWithYes) {
    const std::string jpg = d / "photo.jpg";
    SaveJpeg(PatternCanvas(64, 48), jpg);
    WriteBytes(d / "photo.bmp", "an older bitmap");
    ::chmod((d / "photo.bmp").c_str(), 0444);
    // Refused even with --yes, since the twin is read-only.
    const Result r = RunCli({"hide", jpg, "--text-file", d / "text.txt", "--passphrase-file", d / "pass.txt", "--yes"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "\"photo.bmp\" cannot be changed.\n\nIts owner has made it read-only.")) << r.err;
    EXPECT_EQ(ReadBytes(d / "photo.bmp"), "an older bitmap");

    HideAll();
    const Result read = RunCli({"read", carrier, "--out-dir", d / "out"}, kPass);
    EXPECT_EQ(read.code, 0) << read.err;
    // --out-dir answers where to save, so that question is not printed.
    EXPECT_FALSE(Has(read.err, "in the same folder as the carrier image?")) << read.err;
}

// --text-out never replaces through a link nor over a file the run reads, --yes or not.
TEST_F(Cli, TextOutNeverReplacesThroughALinkOrAnInput) {
    HideAll();
    WriteBytes(d / "theirs.txt", "theirs");
    fs::create_symlink(d / "theirs.txt", d / "link.txt");
    const std::vector<std::string> read = {
        "read", carrier, "--out-dir", d / "out", "--yes", "--passphrase-file", d / "pass.txt", "--text-out"};
    // pass.txt is one of the run's inputs, read as its passphrase file.
    for (const std::string& target : {d / "link.txt", d / "pass.txt"}) {
        SCOPED_TRACE(target);
        std::vector<std::string> args = read;
        args.push_back(target);
        const Result r = RunCli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "Not written: ")) << r.err;
    }
    EXPECT_EQ(ReadBytes(d / "theirs.txt"), "theirs");
    EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
    EXPECT_EQ(ReadBytes(d / "pass.txt"), kPass);
}

// A signal that ends a read in its output phase, here while the --text-out pipe has no reader, gives
// 128 + the signal. It is sent while the tool waits in the open of the pipe, which comes after the
// read of the carrier.
TEST_F(Cli, ASignalInTheOutputPhaseGives128PlusTheSignal) {
    HideAll();
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    // With no reader, opening the FIFO for writing blocks in openat; the lambda tells when the
    // tool waits there, which comes after the carrier was read.
    const Result r = RunCli({"read", carrier, "--out-dir", d / "out", "--yes", "--text-out", d / "pipe"}, kPass, "",
                            false, SIGTERM, [](pid_t pid) { return BlockedIn(pid) == SYS_openat; });
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
}

// info reads only the header: a small file declaring more pixels than any camera takes is refused at
// once, with the figure.
TEST_F(Cli, InfoAndReadRefusePicturesAboveTheLimit) {
    // An uncompressed bitmap header declaring 15000 x 15000 pixels over a sparse file of that length.
    CarrierCanvas tiny(1, 1);
    // A 1 x 1 bitmap, used only for its 54-byte header.
    SaveBmp(tiny, d / "huge.bmp");
    std::string header = ReadBytes(d / "huge.bmp").substr(0, 54);
    // Writes v little-endian, as the BMP header stores its fields.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<char>(v >> (8 * i));
    };
    // Bytes 18 and 22 of the header hold the width and height.
    put32(18, 15000);
    put32(22, 15000);
    WriteBytes(d / "huge.bmp", header);
    // Rows of 15000 x 3 = 45000 bytes (a multiple of 4, so no padding) times 15000 rows after the
    // header. resize_file makes the file sparse, so the 225 megapixels take no disk space.
    fs::resize_file(d / "huge.bmp", 54 + uint64_t{15000} * 45000);
    for (const char* command : {"info", "read"}) {
        SCOPED_TRACE(command);
        const Result r = RunCli({command, d / "huge.bmp"}, kPass);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "The image has 15,000 x 15,000 pixels, more than the 200 megapixels")) << r.err;
    }
}

namespace {

// Reads what the tool writes to its terminal until text appears (true) or time runs out.
bool WaitFor(int master, std::string& seen, const std::string& text, int ms = 10000) {
    while (seen.find(text) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        // poll returns 0 on timeout and a negative value on error; both end the wait.
        if (::poll(&p, 1, ms) <= 0) return false;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // 0 or -1 once the tool's side of the terminal closes or fails.
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool EchoOn(int master) {
    termios t{};
    // Tests ECHO in the terminal's local modes.
    return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

} // namespace

// Ctrl+Z at the prompt gives the terminal back with echo; fg turns echo off again before anything
// more is typed, and the passphrase typed then is read as usual.
TEST_F(Cli, EchoIsOffAgainWhenAStoppedPromptResumes) {
    HideAll();
    int master = -1;
    const std::string out = d / "out";
    // The child gets the pseudo-terminal as its controlling terminal and standard streams, so the
    // tool prompts there and switches echo itself.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(QUILLMARK_CLI, QUILLMARK_CLI, "read", carrier.c_str(), "--out-dir", out.c_str(), "--yes",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    ASSERT_TRUE(WaitFor(master, seen, "Passphrase: ")) << seen;
    EXPECT_FALSE(EchoOn(master));
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    int status = 0;
    // WUNTRACED makes waitpid also report the stop.
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(EchoOn(master)); // the shell gets its terminal as it was
    termios shell{};
    ASSERT_EQ(::tcgetattr(master, &shell), 0);
    shell.c_lflag |= ECHO; // and sets its own modes meanwhile, as a shell does
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &shell), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    bool quiet = false;
    // Waits up to 500 x 10 ms = 5 s for the resumed tool to turn echo off again.
    for (int i = 0; i < 500 && !(quiet = !EchoOn(master)); ++i)
        ::usleep(10000);
    EXPECT_TRUE(quiet);
    // The passphrase is typed only once echo is off.
    ASSERT_EQ(::write(master, kPass.data(), kPass.size()), static_cast<ssize_t>(kPass.size()));
    EXPECT_TRUE(WaitFor(master, seen, "World")) << seen;
    // Echo was off, so the typed passphrase must not appear in what the terminal shows.
    EXPECT_EQ(seen.find("Tulip"), std::string::npos) << seen; // never echoed
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(master);
}
