/*
 * Turns the command line into a start action before any window exists, and later hands its picture
 * to the main window. Each argument is a picture, a Qt option (passed over, with its value when it
 * takes one), or --help, --version or "--". The first help, version or bad option decides the
 * result at once, so later arguments are never looked at. Selecting the picture waits until the
 * event loop runs.
 */
#include "app/arguments.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "mainwindow/main_window.h"

namespace quillmark {

const char* const kStartUsage =
    "Usage: quillmark [PICTURE]\n"
    "       quillmark --help | --version\n"
    "\n"
    "Opens the Quillmark window. With PICTURE (a BMP, PNG, JPEG, GIF, WebP, HEIC or TIFF file) the\n"
    "window starts with it selected as the carrier image, as Image > Select does.\n"
    "Qt's own options (-platform, -style, -reverse, ...) are accepted too.\n";

namespace {

// QApplication's options, single dash as documented; Qt accepts them with two dashes too.
const char* const kQtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "title",         "name",
    "style",           "stylesheet",
};
// Qt options that take no value: "-reverse=1" is refused as unknown rather than passed over.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "visual"};

bool Listed(const std::string& name, const char* const* begin, const char* const* end) {
    return std::find_if(begin, end, [&](const char* n) { return name == n; }) != end;
}

} // namespace

StartArguments ParseStartArguments(const std::vector<std::string>& args, const std::string& cwd) {
    StartArguments out;
    // Records the refusal in out and returns a copy, so each error path is a single return.
    auto refuse = [&](std::string problem) {
        out.action = StartArguments::Action::Refuse;
        out.problem = std::move(problem);
        return out;
    };
    bool optionsEnded = false;
    std::vector<std::string> pictures;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Empty words, a lone "-" and everything after "--" count as pictures; an empty one is
        // refused below.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            pictures.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            out.action = StartArguments::Action::Help;
            return out;
        } else if (a == "--version") {
            out.action = StartArguments::Action::Version;
            return out;
        } else {
            // Drops one or two dashes, so "--style=fusion" and "-style fusion" both give the name
            // "style".
            std::string name = a.substr(a[1] == '-' ? 2 : 1);
            const size_t eq = name.find('=');
            const bool inlineValue = eq != std::string::npos;
            if (inlineValue) name.resize(eq);
            if (Listed(name, std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue))) {
                // The value is the next argument whatever it looks like, so "-style --help" takes
                // "--help" as the style.
                if (!inlineValue && ++i >= args.size()) return refuse("option " + a + " needs a value");
            } else if (!Listed(name, std::begin(kQtFlags), std::end(kQtFlags)) || inlineValue) {
                return refuse("unknown option " + a);
            }
        }
    }
    if (pictures.size() > 1)
        return refuse("only one picture can be opened, " + std::to_string(pictures.size()) + " were given");
    if (pictures.size() == 1) {
        if (pictures[0].empty()) return refuse("the picture's name is empty");
        // An absolute picture replaces cwd in the join; "." and ".." are removed lexically,
        // without touching the disk.
        out.picture = (std::filesystem::path(cwd) / pictures[0]).lexically_normal().string();
    }
    return out;
}

void SelectCarrier(FrmMain& w, const QString& path) {
    w.ws().CarrierPath = path.toStdString();
    w.view().LoadCarrierImage();
}

void SelectStartPicture(FrmMain& w, const StartArguments& args) {
    if (args.picture.empty()) return;
    const QString picture = QFile::decodeName(QByteArray::fromStdString(args.picture));
    FrmMain* window = &w;
    // Runs on the event loop's first pass; with window as the context object, Qt drops the call if
    // the window is gone by then.
    QTimer::singleShot(0, window, [window, picture] { SelectCarrier(*window, picture); });
}

} // namespace quillmark
