// quillmark-cli: the hide, read, erase and info operations for scripts and terminals.
// The passphrase and the hidden text never appear as arguments (the process list shows those).
#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cli/pictures.h"
#include "hiding/cp1252.h"
#include "hiding/operations.h"
#include "hiding/payload_limits.h"
#include "morva/strong_seal.h"
#include "pictures/picture_checks.h"
#include "plain/placement.h"
#include "posix/files.h"
#include "posix/signals.h"
#include "strong/jpeg_side_info.h"
#include "workspace/key_quality.h"
#include "workspace/paths.h"

using namespace quillmark;

namespace {

// The terminal's two streams through stdio: the iostreams' start-up, their locale, costs a noticeable
// part of every short run. Standard error is written at once, as std::cerr writes it; standard output
// is flushed at exit, or by Flush where a failure matters.
class Stream {
public:
    explicit Stream(FILE* f) : f_(f) {}
    // Writes the bytes as they are, embedded NULs included; a failed write is not reported here
    // but stays in the stream's error flag, which Flush reads through ferror.
    Stream& operator<<(std::string_view s) {
        std::fwrite(s.data(), 1, s.size(), f_);
        return *this;
    }
    Stream& operator<<(char c) {
        std::fputc(c, f_);
        return *this;
    }
    // A char still goes to the char overload, since an exact non-template match wins, so 'x'
    // prints as a letter. A uint8_t or a bool takes this template and prints as a number: 640
    // prints as "640", true as "1".
    template <std::integral T> Stream& operator<<(T v) { return *this << std::string_view(std::to_string(v)); }
    // False when anything written so far failed to arrive (a full disk, say), errno saying why.
    bool Flush() { return std::fflush(f_) == 0 && !std::ferror(f_); }

private:
    // Not owned: nothing here closes it, and gOut and gErr wrap stdout and stderr, which stdio
    // closes at exit.
    FILE* f_;
};
// gErr and the fprintf calls in DrawProgressBar both write to the same stderr FILE, so messages
// and the progress line come out in the order they were written.
Stream gOut(stdout), gErr(stderr);

// The three codes the usage text lists; the 128 + N for a signal is computed where a run ends.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The name length info assumes for the file it says surely fits.
constexpr int kInfoNameBytes = 255;

// Printed to standard output by --help and to standard error by Usage, after the problem found.
const char* const kUsage =
    "Usage:\n"
    "  quillmark-cli hide CARRIER [--text-file FILE] [--attach FILE] [--passphrase-file FILE]\n"
    "                             [--delete-source] [--yes] [--strong] [--save-as bmp|png]\n"
    "  quillmark-cli read CARRIER [--passphrase-file FILE] [--out-dir DIR] [--text-out FILE] [--yes]\n"
    "  quillmark-cli erase CARRIER\n"
    "  quillmark-cli info CARRIER\n"
    "  quillmark-cli --help | --version\n"
    "\n"
    "hide   hides the text of FILE and one attached file in CARRIER (BMP, PNG, JPEG, GIF, WebP, HEIC or\n"
    "       TIFF). A bitmap or an 8-bit RGB or RGBA PNG is changed in place; any other carrier becomes\n"
    "       NAME.bmp beside it, or NAME.png with --save-as png (NAME-rgb.png for a palette or grey PNG,\n"
    "       or another picture named .png) (--delete-source removes the original: through a symbolic\n"
    "       link, the picture it leads to, and the link stays; --yes overwrites an existing twin). --strong enciphers "
    "and authenticates the data under a slow, memory-hard key\n"
    "       derivation and hides it by few +-1 changes where the picture's detail masks them; only\n"
    "       Quillmark can read such a carrier. Hidden into a camera's JPEG itself (not a converted copy),\n"
    "       each change goes toward the value the JPEG held before rounding, which is harder to detect. A\n"
    "       payload beyond the picture's low-risk size (see info) is hidden with a warning.\n"
    "read   prints the hidden text (or writes it to --text-out: a new file, an existing device or named\n"
    "       pipe, or with --yes an existing file) and saves the hidden file in --out-dir (default: the\n"
    "       carrier's folder); --yes replaces a different regular file of the same name.\n"
    "erase  overwrites the least significant bits of a bitmap or PNG carrier with random bits, in place.\n"
    "info   prints the carrier's size, how much it can hold in each form, and how much it hides with\n"
    "       little risk of being detected by steganalysis (a textured photo hides far more than flat\n"
    "       graphics; the plain form is detected at much smaller sizes than the strong form).\n"
    "       A JPEG, and a bitmap or PNG decoded from one, keeps in its colours the mark of a JPEG\n"
    "       decoder, and any change to its pixels can be detected: its low-risk size is 0, and info\n"
    "       says why. Hide in pictures that never were JPEGs (PNG screenshots, photos saved from RAW).\n"
    "\n"
    "The passphrase is the first line of --passphrase-file, else of standard input when it is not a\n"
    "terminal, else asked for without echo. Without --strong it decides where the bits go and does\n"
    "not encrypt them. Reading tries the plain form, then the strong form (about a second more).\n"
    "Neither form survives edits: any change to the picture's pixels destroys the hidden data.\n"
    "The text file holds at most 32,000 characters (a line break counts as two).\n"
    "One operation at a time changes a carrier: another one, here or in the window, waits a second and\n"
    "then refuses. The lock is advisory: a program that takes none is not held back, but a write or a\n"
    "new hard link it makes during a run is noticed, and the carrier is then not replaced.\n"
    "Pictures of more than 200 megapixels, of more than 16.8 megapixels in less than a byte a 64\n"
    "pixels, or whose decoding needs more than half the available memory are refused from their header.\n"
    "Ctrl+C (or SIGTERM, SIGHUP) cancels a running operation; a carrier is then either unchanged or\n"
    "completely written, and no partial file is left behind.\n"
    "Exit status: 0 done, 1 failed or refused, 2 wrong usage, 128 + N stopped by signal N.\n";

// Bounds the bytes read for a passphrase, both from its file and from standard input or the
// terminal.
constexpr size_t kMaxPassphraseLine = 65536;
// A text of 32,000 characters takes at most three UTF-8 bytes a character.
constexpr int64_t kMaxTextFileBytes = 3 * kMaxTextCharacters;

// Drops the CR of each CR LF pair and keeps a lone CR: "a\r\nb\r" becomes "a\nb\r". Applied to the
// operations' message texts before they reach the terminal.
std::string Unix(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Filled by main's argument loop: an empty string means the option was not given, and each flag
// stays false unless its option appears.
struct Options {
    std::string command, carrier, textFile, attach, passphraseFile, outDir, textOut;
    bool deleteSource = false, yes = false, strong = false, saveAsPng = false;
};

// Answers the operations' questions from the command line and prints their messages.
class CliHost : public OperationHost {
public:
    // Whether standard error is a terminal is asked once; when it is redirected, DrawProgressBar
    // draws nothing and no carriage returns reach the file.
    CliHost(const Options& o, Workspace& ws, std::string text)
        : opts_(o), ws_(ws), text_(std::move(text)), terminal_(isatty(STDERR_FILENO) != 0) {}

    // Every message is acknowledged with OK, whatever buttons it names. The progress line is
    // closed first so that the message starts on a line of its own.
    int MessageBox(const std::string& text, MsgButtons, MsgIcon) override {
        EndProgressLine();
        gErr << Unix(text) << "\n";
        return kAnswerOK;
    }

    // Questions are answered from the options, by identity. What the options settle without a doubt
    // is not printed: a question nobody is asked is no message.
    int Ask(Question q, const std::string& text, MsgButtons, MsgIcon) override {
        // The answer kinds differ by question: OverwriteCopy answers OK or Cancel,
        // ReplaceExtracted Yes or No, so each case returns the pair that question expects.
        switch (q) {
        case Question::DeleteOriginal:
            return opts_.deleteSource ? kAnswerYes : kAnswerNo;
        case Question::SaveBesideCarrier:
            return opts_.outDir.empty() ? kAnswerYes : kAnswerNo;
        case Question::OverwriteCopy:
            EndProgressLine();
            gErr << Unix(text) << "\n";
            if (opts_.yes) return kAnswerOK;
            gErr << "Not overwritten: pass --yes to overwrite it.\n";
            return kAnswerCancel;
        case Question::ReplaceExtracted:
            EndProgressLine();
            gErr << Unix(text) << "\n";
            if (opts_.yes) return kAnswerYes;
            gErr << "Not replaced: pass --yes to replace it.\n";
            return kAnswerNo;
        }
        // A question not named in the switch is cancelled.
        return kAnswerCancel;
    }

    // The prompt text is ignored; the folder is the one --out-dir names.
    std::string BrowseForFolder(const std::string&) override { return OutputFolder(opts_); }

    // The warning is always wanted; WarnDetectable prints it to standard error.
    bool WantsDetectabilityWarning() override { return true; }
    void WarnDetectable(const std::string& text) override {
        EndProgressLine();
        gErr << "Warning: " << text << "\n";
    }

    // The folder --out-dir names, as the kernel resolves it (a ".." after a link goes where the link
    // leads), ending in '/'.
    static std::string OutputFolder(const Options& o) {
        // std::filesystem::absolute only prefixes the current folder and resolves neither links
        // nor "..": "out" run from /home/x becomes "/home/x/out/".
        std::string dir = std::filesystem::absolute(o.outDir).string();
        if (dir.empty() || dir.back() != '/') dir += '/';
        return dir;
    }

    // Called for every byte, so the cheap checks come before the clock is read.
    void DrawProgressBar(float fraction) override {
        if (!terminal_) return; // asked once: this runs for every byte
        // Truncated to a whole percent: 0.257 gives 25.
        const int percent = static_cast<int>(fraction * 100);
        // A zero or negative fraction starts a new bar, closing any line already drawn.
        if (fraction <= 0) {
            EndProgressLine();
            return;
        }
        // shownPercent_ starts at -1, so the first positive fraction draws 0% even when it rounds
        // down to 0.
        if (percent <= shownPercent_) return; // the bar only grows, as the window's does
        const auto now = std::chrono::steady_clock::now();
        // At most one redraw every 100 ms, except 100%, which is always drawn so that the last
        // state shows. lastDraw_ starts at the clock's epoch, so the first draw always passes.
        if (now - lastDraw_ < std::chrono::milliseconds(100) && percent < 100) return;
        lastDraw_ = now;
        shownPercent_ = percent;
        // The carriage return overwrites the same line each time. A fraction above 1 prints as
        // 100%, while shownPercent_ keeps the raw value.
        std::fprintf(stderr, "\r%s %3d%%", Caption(), percent > 100 ? 100 : percent);
        std::fflush(stderr);
        progressShown_ = true;
    }

    // Polls the flag the signal handlers set and turns it into CancelRequested, which the
    // operations read, so a Ctrl+C takes effect at their next call here.
    void DoEvents() override {
        if (CancelSignal() != 0) ws_.CancelRequested = true;
    }
    void SetHourglass(bool) override {}
    std::string MainText() override { return text_; }
    // delivered_ tells Run that a read produced text; Run prints text_ only then.
    void SetMainText(const std::string& text) override {
        text_ = text;
        delivered_ = true;
        ws_.TextChanged = true;
    }
    // Called after the carrier was written; here it only reports where, with the path passed
    // through EscapeControls as every printed path is.
    void LoadCarrierImage() override { gErr << "Saved " << EscapeControls(ws_.CarrierPath) << "\n"; }
    // Reported only for read: in hide, AttachedPath is the input file given with --attach.
    void ShowAttachedFile() override {
        if (opts_.command == "read" && !ws_.AttachedPath.empty())
            gErr << "Hidden file saved as " << EscapeControls(ws_.AttachedPath) << "\n";
    }

    const std::string& Text() const { return text_; }
    bool TextDelivered() const { return delivered_; }
    // Prints the newline only when a bar was drawn. It resets shownPercent_ to -1 so that the next
    // operation's bar starts again from 0.
    void EndProgressLine() {
        if (progressShown_) std::fputs("\n", stderr);
        progressShown_ = false;
        shownPercent_ = -1;
    }

private:
    // Erase is the fall-through case; info never builds a CliHost.
    const char* Caption() const {
        if (opts_.command == "hide") return "Writing data...";
        if (opts_.command == "read") return "Reading data...";
        return "Erasing data...";
    }
    // A reference: the Options given to the constructor must outlive the host, as Run's parameter
    // does.
    const Options& opts_;
    Workspace& ws_;
    std::string text_;
    bool terminal_;
    bool progressShown_ = false;
    bool delivered_ = false;
    int shownPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// maxBytes is passed to ReadWholeFile as the limit. On failure the message names the kind of file
// and the escaped path, and out holds no result to rely on.
bool ReadFileText(const std::string& path, const char* what, int64_t maxBytes, std::string& out) {
    std::string error;
    if (!Files().ReadWholeFile(path, out, error, maxBytes)) {
        gErr << "Cannot read the " << what << " " << EscapeControls(path) << ": " << error << "\n";
        return false;
    }
    return true;
}

// Reads one line without echo; a signal meanwhile puts the terminal back before anything else.
// The label appears only once echo is off and Ctrl+Z is handled, so nothing typed after it shows.
bool Prompt(const char* label, std::string& line) {
    termios old{};
    // tcgetattr fails when standard input is not a terminal; echo is then left alone and the line
    // is read as it comes.
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        // Only ECHO is cleared: canonical mode stays, so line editing works and Enter ends the
        // line.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Registered before tcsetattr, so a signal arriving between the two calls still restores
        // the old settings.
        RememberTerminal(STDIN_FILENO, &old, &quiet);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fprintf(stderr, "%s", label);
    std::fflush(stderr);
    std::string error;
    const bool ok = ReadFirstLine(STDIN_FILENO, line, kMaxPassphraseLine, error);
    if (tty) {
        // The old settings are restored before the registration is dropped, so no moment is left
        // in which echo is off and unrecorded.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        RememberTerminal(-1, nullptr);
    }
    // The user's Enter was not echoed, so the cursor is moved to a new line here.
    std::fputs("\n", stderr);
    // No error is printed when a signal interrupted the read; the caller turns that into 128 + N.
    if (!ok && CancelSignal() == 0) gErr << "Cannot read the passphrase: " << error << "\n";
    return ok;
}

// The passphrase from its file, from a pipe, or from the terminal (twice when hiding): always the first
// line, read without waiting for the rest of the input.
bool GetPassphrase(const Options& o, std::string& pass) {
    if (!o.passphraseFile.empty()) {
        std::string content;
        if (!ReadFileText(o.passphraseFile, "passphrase file", kMaxPassphraseLine, content)) return false;
        // Only the first line counts. The whole content is wiped at once so that the rest of the
        // file does not stay in memory.
        pass = FirstLineOf(content);
        WipeSecret(content);
    } else if (!isatty(STDIN_FILENO)) {
        std::string error;
        if (!ReadFirstLine(STDIN_FILENO, pass, kMaxPassphraseLine, error)) {
            if (CancelSignal() == 0) gErr << "Cannot read the passphrase from standard input: " << error << "\n";
            return false;
        }
    } else {
        // Only hiding asks for a confirmation; reading takes the first entry.
        if (!Prompt("Passphrase: ", pass)) return false;
        if (o.command == "hide") {
            std::string again;
            const bool typed = Prompt("Confirmation: ", again);
            // Compared before the wipe, and the wipe comes before either early return, so the
            // second copy never outlives this block.
            const bool same = again == pass;
            WipeSecret(again);
            if (!typed) return false;
            if (!same) {
                gErr << "Passphrase and confirmation do not match.\n";
                return false;
            }
        }
    }
    // An empty first line, from any of the three sources, is refused here.
    if (pass.empty()) {
        gErr << "No passphrase given.\n";
        return false;
    }
    return true;
}

// Only a regular file (or a link to one) is read as a carrier or an attachment.
bool RegularFile(const std::string& path, const char* what) {
    // Examined through links, so a symbolic link to a regular file passes. A missing entry's error
    // text, when there is one, is shown in parentheses.
    const EntryInfo e = Files().Examine(path, true);
    if (e.kind == EntryKind::Regular) return true;
    if (e.kind == EntryKind::Missing)
        gErr << "The " << what << " " << EscapeControls(path) << " does not exist"
             << (e.error.empty() ? "" : " (" + e.error + ")") << ".\n";
    else
        gErr << "The " << what << " " << EscapeControls(path) << " is " << DescribeKind(e.kind)
             << ", not a regular file.\n";
    return false;
}

// Delivers the hidden text to --text-out: into a device or pipe as it is (also through a link, such as
// /dev/stdout), a new file, or (with --yes) in place of an existing file, never through a link; never
// over the carrier or another file the run reads.
bool WriteTextOut(const Options& o, const std::string& carrier, const std::string& text) {
    PosixFileSystem& files = Files();
    const std::string shown = EscapeControls(o.textOut);
    // Two views of the same name: target follows a link, link does not. The kinds of both decide
    // every branch below.
    const EntryInfo target = files.Examine(o.textOut, true);
    const EntryInfo link = files.Examine(o.textOut, false);
    std::string error;
    bool ok;
    // A device or named pipe is written even through a link, such as /dev/stdout.
    if (target.kind == EntryKind::CharDevice || target.kind == EntryKind::Fifo) {
        ok = files.WriteThrough(o.textOut, text, error);
    } else if (target.kind == EntryKind::Regular) {
        const EntryInfo c = files.Examine(carrier, true);
        // Checked before --yes, so even with --yes neither the carrier nor a file the run reads is
        // ever overwritten.
        if (c.device == target.device && c.inode == target.inode) {
            gErr << "Not written: " << shown << " is the carrier itself.\n";
            return false;
        }
        if (files.IsKeptInput({target.device, target.inode})) {
            gErr << "Not written: " << shown << " is a file this run reads.\n";
            return false;
        }
        if (!o.yes) {
            gErr << shown << " already exists. Not replaced: pass --yes to replace it.\n";
            return false;
        }
        if (link.kind == EntryKind::SymbolicLink) {
            gErr << "Not written: " << shown
                 << " is a symbolic link; Quillmark replaces a file of that name, never the file a link leads to.\n";
            return false;
        }
        // true: an existing file is replaced. The new-file branch below passes false.
        ok = files.WriteOutputFile(o.textOut, text, true, error);
    } else if (target.kind == EntryKind::Missing && link.kind == EntryKind::Missing) {
        ok = files.WriteOutputFile(o.textOut, text, false, error);
    } else {
        // A link leading nowhere, or a folder or another kind of entry, is never written.
        error = link.kind == EntryKind::SymbolicLink && target.kind == EntryKind::Missing
                    ? "It is a symbolic link to a file that does not exist."
                    : "It is " + DescribeKind(target.kind) + ", which Quillmark does not replace.";
        ok = false;
    }
    if (!ok) gErr << "Cannot write " << shown << ": " << error << "\n";
    return ok;
}

// Returns 2, the wrong-usage code, after printing the problem and the usage text to standard
// error.
int Usage(const std::string& problem) {
    gErr << "quillmark-cli: " << problem << "\n\n" << kUsage;
    return kExitUsage;
}

// Needs no passphrase and pins nothing: info reads the carrier and changes nothing.
int Info(const Options& o) {
    if (!RegularFile(o.carrier, "carrier")) return kExitFailed;
    CliPictures codec;
    // Only the header: the size is all that is printed.
    int32_t w = 0, h = 0;
    std::string error;
    // The assignment inside the condition replaces error with TooManyPixels' answer; a non-empty
    // answer refuses the picture on its header alone, before the full decode.
    if (!codec.ReadImageSize(o.carrier, w, h, error) || !(error = TooManyPixels(w, h)).empty()) {
        gErr << "Failed loading the source image.\n\n" << error << "\n";
        return kExitFailed;
    }
    // The low-risk sizes come from the picture's content, so the whole of it is decoded.
    CarrierCanvas canvas;
    if (!codec.DecodeImage(o.carrier, canvas, error)) {
        gErr << "Failed loading the source image.\n\n" << error << "\n";
        return kExitFailed;
    }
    uint8_t head[3] = {};
    std::FILE* f = std::fopen(o.carrier.c_str(), "rb");
    // The carrier is judged a JPEG by its first three bytes, not by its name; a file that cannot
    // be opened or is shorter than three bytes counts as no JPEG.
    const bool isJpeg = f && std::fread(head, 1, 3, f) == 3 && LooksLikeJpeg(head);
    if (f) std::fclose(f);
    const PayloadLimits limits = MeasurePayloadLimits(canvas, isJpeg);
    // Comes from the width and height alone, unlike the low-risk sizes, which MeasurePayloadLimits
    // takes from the decoded pixels.
    const int64_t sealed = LargestFittingPayload(w, h);
    // "bitmap" is judged from the extension only.
    gOut << "width: " << w << "\nheight: " << h << "\nbitmap: " << (GetExtension(o.carrier) == "bmp" ? "yes" : "no")
         << "\nlargest sealed payload: " << sealed
         << " bytes\nlargest file that surely fits: " << LargestHiddenFileSurely(sealed, kInfoNameBytes)
         << " bytes (no text, a name of up to " << kInfoNameBytes << " characters, contents that do not compress)\n"
         << "plain form, low-risk size: " << limits.PlainLowRisk << " bytes\n"
         << "strong form, largest sealed payload: " << limits.StrongCapacity << " bytes\n"
         << "strong form, low-risk size: " << limits.StrongLowRisk << " bytes\n"
         << "(Low-risk: sealed payloads up to this size were not told from clean photos by standard steganalysis;\n"
         << " larger ones may be. Textured photos hide more than flat graphics or screenshots.)\n";
    // The notice and the content-based sizes appear only for a picture marked as JPEG-born.
    if (limits.Jpeg != JpegBorn::No)
        gOut << JpegBornNotice(limits.Jpeg) << "\n(A picture like it that never was a JPEG would hide about "
             << limits.ContentPlainLowRisk << " bytes in the plain form and " << limits.ContentStrongLowRisk
             << " bytes in the strong form with little risk.)\n";
    return kExitOk;
}

int Run(const Options& o) {
    // Installed first, so that a signal during the passphrase prompt or the decoding is already
    // caught.
    InstallCancelSignals();
    if (o.command == "info") return Info(o);

    Workspace& ws = Ws();
    // The destructor wipes the workspace passphrase on every return, the early ones included.
    struct WipeOnReturn {
        std::string& passphrase;
        ~WipeOnReturn() { WipeSecret(passphrase); }
    } wipe{ws.Passphrase};
    // As the kernel resolves it: "link/../c.bmp" is the c.bmp beside where the link leads.
    ws.CarrierPath = std::filesystem::absolute(o.carrier).string();
    if (!RegularFile(ws.CarrierPath, "carrier")) return kExitFailed;
    // The carrier and the output folder are looked at once, now; the run works on what was opened.
    PosixFileSystem& files = Files();
    // The second argument is true only for erase.
    files.PinCarrier(ws.CarrierPath, o.command == "erase");
    std::string text;
    if (o.command == "hide") {
        if (!o.textFile.empty()) {
            if (!RegularFile(o.textFile, "text file") ||
                !ReadFileText(o.textFile, "text file", kMaxTextFileBytes, text))
                return kExitFailed;
            // Counted as stored, a line break being two: a file of 16,000 lines each holding one
            // character reaches the 32,000 limit.
            const int64_t length = StoredTextLength(text);
            if (length > kMaxTextCharacters) {
                gErr << "The text in " << EscapeControls(o.textFile) << " has " << length
                     << " characters (a line break counts as two); at most " << kMaxTextCharacters
                     << " can be hidden.\n";
                return kExitFailed;
            }
        }
        if (!o.attach.empty()) {
            ws.AttachedPath = std::filesystem::absolute(o.attach).string();
            if (!RegularFile(ws.AttachedPath, "file to attach")) return kExitFailed;
        }
        // Nothing to hide is wrong usage, so the code is 2 rather than 1.
        if (text.empty() && o.attach.empty()) {
            gErr << "Nothing to hide: give --text-file, --attach or both.\n";
            return kExitUsage;
        }
    }
    // Only read accepts --out-dir, so this check and the pin apply only there.
    if (!o.outDir.empty() && !std::filesystem::is_directory(o.outDir)) {
        gErr << "The output folder " << EscapeControls(o.outDir) << " does not exist.\n";
        return kExitFailed;
    }
    if (!o.outDir.empty()) files.PinFolder(CliHost::OutputFolder(o));
    std::optional<KeptInput> passphraseFile;
    if (o.command == "hide" || o.command == "read") {
        // A prompt cut short by a signal ends with 128 + N; any other failure ends with 1.
        if (!GetPassphrase(o, ws.Passphrase)) return CancelSignal() ? 128 + CancelSignal() : kExitFailed;
        // The passphrase file's identity, taken from LastRead, is held for the rest of the run;
        // WriteTextOut's IsKeptInput check then refuses it as --text-out.
        if (!o.passphraseFile.empty()) passphraseFile.emplace(files, files.LastRead());
        // Judged on the passphrase's CP1252 bytes, and only when hiding; reading accepts any
        // non-empty passphrase.
        if (o.command == "hide" && KeyQuality(Utf8ToCp1252(ws.Passphrase).bytes) < kMinimumKeyQuality) {
            gErr << "Passphrase too short or contains repetitions.\n";
            return kExitFailed;
        }
    }

    ws.StrongProtection = o.strong;
    ws.SaveAsPng = o.saveAsPng;
    // For hide, the host starts with the text file's content; for read and erase it starts empty,
    // and a read fills it through SetMainText.
    CliHost host(o, ws, text);
    CliPictures codec;
    OperationContext ctx{ws, host, codec, Files()};
    Outcome outcome;
    // Erase is the fall-through: main admits only four commands, and info has already returned.
    if (o.command == "hide")
        outcome = WriteDataToImage(ctx);
    else if (o.command == "read")
        outcome = ReadDataFromImage(ctx);
    else
        outcome = EraseDataFromImage(ctx);
    // Closed before the text is printed, so that the text does not start on the progress line.
    host.EndProgressLine();

    // A signal ends the run there, whatever was left to deliver.
    if (CancelSignal() != 0) return 128 + CancelSignal();
    // The text is delivered even when the hidden file could not be saved; the run still failed then.
    if (o.command == "read" && host.TextDelivered() && !host.Text().empty()) {
        if (o.textOut.empty()) {
            gOut << host.Text();
            // A final newline is added only when the text lacks one.
            if (host.Text().back() != '\n') gOut << "\n";
            // Standard output may be a file on a full disk: the text then did not arrive, and the run
            // must not say it did.
            if (!gOut.Flush()) {
                if (CancelSignal() != 0) return 128 + CancelSignal();
                gErr << "Cannot write the text to standard output: " << std::strerror(errno) << "\n";
                return kExitFailed;
            }
        } else if (!WriteTextOut(o, ws.CarrierPath, host.Text())) {
            return CancelSignal() != 0 ? 128 + CancelSignal() : kExitFailed;
        }
    }
    // A signal that arrived while the text was written makes a failed outcome 128 + N; a completed
    // one still ends with 0.
    if (outcome != Outcome::Done && CancelSignal() != 0) return 128 + CancelSignal();
    return outcome == Outcome::Done ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    // --help is honoured as the first argument, or later after a valid command.
    if (args[0] == "--help" || args[0] == "-h") {
        gOut << kUsage;
        return kExitOk;
    }
    if (args[0] == "--version") {
        gOut << "quillmark-cli " << QUILLMARK_VERSION << "\n";
        return kExitOk;
    }
    Options o;
    o.command = args[0];
    // The command is checked before the options, so each option is judged against it: --strong
    // given with read is an unknown option.
    if (o.command != "hide" && o.command != "read" && o.command != "erase" && o.command != "info")
        return Usage("unknown command \"" + o.command + "\"");
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value whatever it looks like: "--text-file --yes" reads a
        // file named "--yes". It returns false only at the end of the arguments.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        // Recomputed for each argument; o.command does not change during the loop.
        const bool hide = o.command == "hide", read = o.command == "read";
        bool ok = true;
        if (a == "--text-file" && hide)
            ok = value(o.textFile);
        else if (a == "--attach" && hide)
            ok = value(o.attach);
        else if (a == "--passphrase-file" && (hide || read))
            ok = value(o.passphraseFile);
        else if (a == "--out-dir" && read)
            ok = value(o.outDir);
        else if (a == "--text-out" && read)
            ok = value(o.textOut);
        else if (a == "--delete-source" && hide)
            o.deleteSource = true;
        else if (a == "--strong" && hide)
            o.strong = true;
        else if (a == "--save-as" && hide) {
            std::string form;
            // --save-as reports its own errors at once; the other options with values fall through
            // to the check after the chain.
            if (!value(form)) return Usage(a + " needs a value");
            if (form != "bmp" && form != "png")
                return Usage("--save-as takes bmp or png, not \"" + EscapeControls(form) + "\"");
            o.saveAsPng = form == "png";
        } else if (a == "--yes" && (hide || read))
            o.yes = true;
        else if (a == "--help" || a == "-h") {
            gOut << kUsage;
            return kExitOk;
        } else if (!a.empty() && a[0] == '-')
            return Usage("unknown option " + a + " for " + o.command);
        else if (o.carrier.empty())
            o.carrier = a;
        else
            return Usage("more than one carrier given");
        if (!ok) return Usage(a + " needs a value");
    }
    // Every command needs exactly one carrier; a second one was already refused in the loop.
    if (o.carrier.empty()) return Usage("no carrier image given");
    return Run(o);
}
