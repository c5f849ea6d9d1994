// quillmark-cli: the hide, read, erase and info operations for scripts and terminals.
// The passphrase and the hidden text never appear as arguments (the process list shows those).
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "hiding/operations.h"
#include "hiding/placement.h"
#include "passphrase/key_quality.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/image_qt.h"
#include "workspace/paths.h"

using namespace quillmark;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage:\n"
    "  quillmark-cli hide CARRIER [--text-file FILE] [--attach FILE] [--passphrase-file FILE]\n"
    "                             [--delete-source] [--yes]\n"
    "  quillmark-cli read CARRIER [--passphrase-file FILE] [--out-dir DIR] [--text-out FILE] [--yes]\n"
    "  quillmark-cli erase CARRIER\n"
    "  quillmark-cli info CARRIER\n"
    "  quillmark-cli --help | --version\n"
    "\n"
    "hide   hides the text of FILE and one attached file in CARRIER (BMP, JPEG or GIF) and saves it as\n"
    "       a bitmap; a JPEG or GIF carrier becomes NAME.bmp beside it (--delete-source removes the\n"
    "       original, --yes overwrites an existing NAME.bmp).\n"
    "read   prints the hidden text (or writes it to --text-out) and saves the hidden file in --out-dir\n"
    "       (default: the carrier's folder); --yes replaces a different file of the same name.\n"
    "erase  replaces the least significant bits of a bitmap carrier with random bits.\n"
    "info   prints the carrier's size and how many bytes it can hold.\n"
    "\n"
    "The passphrase is read from --passphrase-file, else from standard input when it is not a\n"
    "terminal, else asked for without echo. It decides where the bits go; it does not encrypt them.\n"
    "Ctrl+C cancels a running operation without touching any file.\n"
    "Exit status: 0 done, 1 failed or refused, 2 wrong usage.\n";

std::atomic<bool> g_interrupted{false};

void OnSigint(int) {
    g_interrupted = true;
}

std::string Unix(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

struct Options {
    std::string command, carrier, textFile, attach, passphraseFile, outDir, textOut;
    bool deleteSource = false, yes = false;
};

// Answers the operations' questions from the command line and prints their messages.
class CliHost : public OperationHost {
public:
    CliHost(const Options& o, Workspace& ws, std::string text)
        : opts_(o), ws_(ws), text_(std::move(text)), terminal_(isatty(STDERR_FILENO) != 0) {}

    int MessageBox(const std::string& text, MsgButtons buttons, MsgIcon) override {
        EndProgressLine();
        std::cerr << Unix(text) << "\n";
        switch (buttons) {
        case MsgButtons::OK:
            return kAnswerOK;
        case MsgButtons::OKCancel: // the converted carrier's twin exists
            if (opts_.yes) return kAnswerOK;
            std::cerr << "Not overwritten: pass --yes to overwrite it.\n";
            return kAnswerCancel;
        case MsgButtons::YesNo: // an extracted file would replace another
            if (opts_.yes) return kAnswerYes;
            std::cerr << "Not replaced: pass --yes to replace it.\n";
            return kAnswerNo;
        case MsgButtons::YesNoCancel:
            if (opts_.command == "hide") return opts_.deleteSource ? kAnswerYes : kAnswerNo;
            return opts_.outDir.empty() ? kAnswerYes : kAnswerNo; // save beside the carrier?
        }
        return kAnswerCancel;
    }

    std::string BrowseForFolder(const std::string&) override {
        std::string dir = std::filesystem::absolute(opts_.outDir).lexically_normal().string();
        if (dir.empty() || dir.back() != '/') dir += '/';
        return dir;
    }

    void DrawProgressBar(float fraction) override {
        if (!terminal_) return; // asked once: this runs for every byte
        const int percent = static_cast<int>(fraction * 100);
        if (fraction <= 0) {
            EndProgressLine();
            return;
        }
        if (percent == shownPercent_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100) && percent < 100) return;
        lastDraw_ = now;
        shownPercent_ = percent;
        std::fprintf(stderr, "\r%s %3d%%", Caption(), percent > 100 ? 100 : percent);
        std::fflush(stderr);
        progressShown_ = true;
    }

    void DoEvents() override {
        if (g_interrupted) ws_.CancelRequested = true;
    }
    void SetHourglass(bool) override {}
    std::string MainText() override { return text_; }
    void SetMainText(const std::string& text) override {
        text_ = text;
        ws_.TextChanged = true;
    }
    void LoadCarrierImage() override { std::cerr << "Saved " << ws_.CarrierPath << "\n"; }
    void ShowAttachedFile() override {
        if (opts_.command == "read" && !ws_.AttachedPath.empty())
            std::cerr << "Hidden file saved as " << ws_.AttachedPath << "\n";
    }

    const std::string& Text() const { return text_; }
    void EndProgressLine() {
        if (progressShown_) std::fputs("\n", stderr);
        progressShown_ = false;
        shownPercent_ = -1;
    }

private:
    const char* Caption() const {
        if (opts_.command == "hide") return "Writing data...";
        if (opts_.command == "read") return "Reading data...";
        return "Erasing data...";
    }
    const Options& opts_;
    Workspace& ws_;
    std::string text_;
    bool terminal_;
    bool progressShown_ = false;
    int shownPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

bool ReadFileText(const std::string& path, std::string& out) {
    std::string error;
    if (!Files().ReadWholeFile(path, out, error)) {
        std::cerr << "Cannot read " << path << ": " << error << "\n";
        return false;
    }
    return true;
}

std::string FirstLine(const std::string& s) {
    const size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

std::string Prompt(const char* label) {
    std::fprintf(stderr, "%s", label);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fputs("\n", stderr);
    return line;
}

// The passphrase from its file, from a pipe, or from the terminal (twice when hiding).
bool GetPassphrase(const Options& o, std::string& pass) {
    if (!o.passphraseFile.empty()) {
        std::string content;
        if (!ReadFileText(o.passphraseFile, content)) return false;
        pass = FirstLine(content);
    } else if (!isatty(STDIN_FILENO)) {
        std::string content((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        pass = FirstLine(content);
    } else {
        pass = Prompt("Passphrase: ");
        if (o.command == "hide" && Prompt("Confirmation: ") != pass) {
            std::cerr << "Passphrase and confirmation do not match.\n";
            return false;
        }
    }
    if (pass.empty()) {
        std::cerr << "No passphrase given.\n";
        return false;
    }
    return true;
}

int Usage(const std::string& problem) {
    std::cerr << "quillmark-cli: " << problem << "\n\n" << kUsage;
    return kExitUsage;
}

int Info(const Options& o) {
    QtImageCodec codec;
    CarrierCanvas canvas;
    std::string error;
    if (!codec.DecodeImage(o.carrier, canvas, error)) {
        std::cerr << "Failed loading the source image.\n\n" << error << "\n";
        return kExitFailed;
    }
    std::cout << "width: " << canvas.W << "\nheight: " << canvas.H
              << "\nbitmap: " << (GetExtension(o.carrier) == "bmp" ? "yes" : "no")
              << "\ncapacity: " << std::min(PayloadCapacity(canvas.W, canvas.H), kMaxSealedPayload) << " bytes\n";
    return kExitOk;
}

int Run(const Options& o) {
    if (o.command == "info") return Info(o);

    Workspace& ws = Ws();
    ws.CarrierPath = std::filesystem::absolute(o.carrier).lexically_normal().string();
    if (!FileExists(ws.CarrierPath)) {
        std::cerr << "The carrier " << o.carrier << " does not exist or is not a file.\n";
        return kExitFailed;
    }
    std::string text;
    if (o.command == "hide") {
        if (!o.textFile.empty() && !ReadFileText(o.textFile, text)) return kExitFailed;
        if (!o.attach.empty()) {
            ws.AttachedPath = std::filesystem::absolute(o.attach).lexically_normal().string();
            if (!FileExists(ws.AttachedPath)) {
                std::cerr << "The file to attach, " << o.attach << ", does not exist or is not a file.\n";
                return kExitFailed;
            }
        }
        if (text.empty() && o.attach.empty()) {
            std::cerr << "Nothing to hide: give --text-file, --attach or both.\n";
            return kExitUsage;
        }
    }
    if (o.command == "hide" || o.command == "read") {
        if (!GetPassphrase(o, ws.Passphrase)) return kExitFailed;
        if (o.command == "hide" && KeyQuality(Utf8ToCp1252(ws.Passphrase).bytes) < kMinimumKeyQuality) {
            std::cerr << "Passphrase too short or contains repetitions.\n";
            return kExitFailed;
        }
    }
    if (!o.outDir.empty() && !std::filesystem::is_directory(o.outDir)) {
        std::cerr << "The output folder " << o.outDir << " does not exist.\n";
        return kExitFailed;
    }

    CliHost host(o, ws, text);
    QtImageCodec codec;
    OperationContext ctx{ws, host, codec, Files()};
    std::signal(SIGINT, OnSigint);
    Outcome outcome;
    if (o.command == "hide")
        outcome = WriteDataToImage(ctx);
    else if (o.command == "read")
        outcome = ReadDataFromImage(ctx);
    else
        outcome = EraseDataFromImage(ctx);
    host.EndProgressLine();

    if (o.command == "read" && !host.Text().empty() && outcome != Outcome::Failed) {
        if (o.textOut.empty()) {
            std::cout << host.Text();
            if (host.Text().back() != '\n') std::cout << "\n";
        } else {
            std::string error;
            if (!Files().WriteWholeFile(o.textOut, host.Text(), error)) {
                std::cerr << "Cannot write " << o.textOut << ": " << error << "\n";
                return kExitFailed;
            }
        }
    }
    return outcome == Outcome::Done ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // image format plug-ins
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::cout << "quillmark-cli " << QUILLMARK_VERSION << "\n";
        return kExitOk;
    }
    Options o;
    o.command = args[0];
    if (o.command != "hide" && o.command != "read" && o.command != "erase" && o.command != "info")
        return Usage("unknown command \"" + o.command + "\"");
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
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
        else if (a == "--yes" && (hide || read))
            o.yes = true;
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return kExitOk;
        } else if (!a.empty() && a[0] == '-')
            return Usage("unknown option " + a + " for " + o.command);
        else if (o.carrier.empty())
            o.carrier = a;
        else
            return Usage("more than one carrier given");
        if (!ok) return Usage(a + " needs a value");
    }
    if (o.carrier.empty()) return Usage("no carrier image given");
    return Run(o);
}
