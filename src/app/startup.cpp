/*
 * Builds the application's parts and main window, and restores and saves what the settings store
 * keeps between runs: window size, place and state, printer and orientation, print margins and
 * size, and two switches. StartUp creates the image codec, printer and store and fills
 * FrmMainParts with dialog factories and store callbacks, which adjust may change. It then builds
 * the window, restores its geometry and the printer, and loads the workspace's print settings.
 * Window sizes are kept in twips and include the frame, so they are converted to pixels and the
 * frame is taken off before resizing.
 */
#include "app/startup.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <vector>

#include "mainwindow/about_box.h"
#include "mainwindow/icons.h"
#include "mainwindow/main_window.h"
#include "passphrase/dialogs.h"
#include "platform/image_qt.h"
#include "platform/settings.h"
#include "platform/twips.h"
#include "platform/ui_services.h"
#include "posix/files.h"
#include "printing/print_dialogs.h"
#include "workspace/layout.h"
#include "workspace/text_format.h"

namespace quillmark {

namespace {

// A stored number, or def when the entry is absent or not a number.
double StoredNumber(ConfigStore& c, const QString& key, double def) {
    bool ok = false;
    // An absent entry yields def written as text with six significant digits, so the default may
    // come back rounded; text that is not a number also gives def.
    const double v = c.Get(key, QString::number(def)).trimmed().toDouble(&ok);
    return ok ? v : def;
}

PixelRect ToPixelRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// The available area of the screen under the pointer, or of the primary screen.
QRect HomeScreenArea() {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QString TwipsText(double v) {
    return QString::number(static_cast<float>(v));
}

} // namespace

Application::~Application() = default;

QString FindHelpFile() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QStringLiteral("/QUILLMARK.html"), dir + QStringLiteral("/../share/quillmark/QUILLMARK.html")})
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).absoluteFilePath();
    // When neither copy exists, the first path is still returned, and ShowHelp then reports the
    // file as missing.
    return dir + QStringLiteral("/QUILLMARK.html");
}

// Centres in twips: an area starting at 1500 twips and 15000 wide, with a 9000-twip window, gives
// 1500 + (15000 - 9000) / 2 = 4500.
QPointF CentredPlace(const QRect& available, double widthTwips, double heightTwips) {
    // The available area need not start at the screen's corner (a panel on the left or at the top).
    return {Twips(available.x()) + (Twips(available.width()) - widthTwips) / 2,
            Twips(available.y()) + (Twips(available.height()) - heightTwips) / 2};
}

void RestorePrinterSettings(QPrinter& printer, ConfigStore& config, const QStringList& available) {
    const QString stored = config.Get(QStringLiteral("Printer"), QString());
    // A stored printer that is no longer installed is ignored, leaving the printer StartUp set
    // before this call.
    if (!stored.isEmpty() && available.contains(stored)) printer.setPrinterName(stored);
    const int orientation = static_cast<int>(StoredNumber(config, QStringLiteral("Orientation"), 1));
    // 2 means landscape; any other value, including the default 1, means portrait.
    printer.setPageOrientation(orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void RestoreWindowSettings(FrmMain& w, ConfigStore& config) {
    int state = static_cast<int>(StoredNumber(config, QStringLiteral("Windowstate"), 0));
    if (state != 0 && state != 2) state = 0; // a window closed minimised opens normal
    // A maximised window restores no size or place: the stored ones are not even read.
    if (state == 2) {
        w.setWindowState(Qt::WindowMaximized);
        return;
    }
    w.setWindowState(Qt::WindowNoState);
    // Stored sizes include the frame, so the defaults add it to the current client size.
    const double height = StoredNumber(config, QStringLiteral("Height"), Twips(w.height()) + kFrameHeight);
    const double width = StoredNumber(config, QStringLiteral("Width"), Twips(w.width()) + kFrameWidth);
    const QRect home = HomeScreenArea();
    const QPointF centred = CentredPlace(home, width, height);
    const double left = StoredNumber(config, QStringLiteral("Left"), centred.x());
    const double top = StoredNumber(config, QStringLiteral("Top"), centred.y());
    // A store written at another scale, or before a screen went away, may place the window where it
    // cannot be seen.
    std::vector<PixelRect> areas;
    for (const QScreen* s : QGuiApplication::screens())
        areas.push_back(ToPixelRect(s->availableGeometry()));
    // The stored rectangle goes to FitWindowPlacement with every screen's available area, the home
    // area and the design size, and the window takes its result.
    const PixelRect placed = FitWindowPlacement({Px(left), Px(top), Px(width), Px(height)}, areas, ToPixelRect(home),
                                                Px(kDesignWidth), Px(kDesignHeight));
    // The frame is taken off again, and the size never drops below the window's minimum.
    w.resize(std::max(placed.w - Px(kFrameWidth), w.minimumWidth()),
             std::max(placed.h - Px(kFrameHeight), w.minimumHeight()));
    w.move(placed.x, placed.y);
    w.view().LayoutMainWindow();
}

void SaveWindowSettings(FrmMain& w, ConfigStore& config) {
    const int state = w.isMinimized() ? 1 : (w.isMaximized() ? 2 : 0);
    config.Set(QStringLiteral("WindowState"), QString::number(state));
    // Size and place are written only for a normal window, so a maximised or minimised one leaves
    // the last normal geometry stored.
    if (state == 0) {
        config.Set(QStringLiteral("Height"), TwipsText(Twips(w.height()) + kFrameHeight));
        config.Set(QStringLiteral("Width"), TwipsText(Twips(w.width()) + kFrameWidth));
        config.Set(QStringLiteral("Left"), TwipsText(Twips(w.frameGeometry().x())));
        config.Set(QStringLiteral("Top"), TwipsText(Twips(w.frameGeometry().y())));
    }
    config.Sync();
}

void ShowHelp(FrmMain& w, const QString& helpFile) {
    if (!QFileInfo::exists(helpFile)) {
        UiServices::Message(&w, QStringLiteral("Helpfile not found"), MsgButtons::OK, MsgIcon::Critical);
        return;
    }
    // The dialog is made once, parented to the window, and found again by its object name on later
    // calls.
    auto* help = w.findChild<QDialog*>(QStringLiteral("frmHelp"));
    if (!help) {
        help = new QDialog(&w);
        help->setObjectName(QStringLiteral("frmHelp"));
        help->setWindowTitle(QStringLiteral("Quillmark Help"));
        help->resize(640, 560);
        auto* browser = new QTextBrowser(help);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        browser->setOpenExternalLinks(true);
        auto* layout = new QVBoxLayout(help);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
    }
    auto* browser = help->findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    browser->setSource(QUrl::fromLocalFile(helpFile));
    browser->home();
    // In scripted runs the page is loaded but the dialog stays hidden.
    if (!UiServices::Scripted()) {
        help->show();
        help->raise();
        help->activateWindow();
    }
}

std::unique_ptr<Application> StartUp(Workspace& ws, std::unique_ptr<ConfigStore> config, bool show,
                                     const std::function<void(FrmMainParts&)>& adjust) {
    auto app = std::make_unique<Application>();
    app->images = std::make_unique<QtImageCodec>();
    app->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!config) {
        const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        // The store is named after the executable's base name, or quillmark when that name is
        // empty.
        config = std::make_unique<ConfigStore>(appName.isEmpty() ? QStringLiteral("quillmark") : appName);
    }
    app->config = std::move(config);
    ConfigStore& store = *app->config;
    QPrinter& printer = *app->printer;
    app->helpFile = FindHelpFile();

    // The factories hold references to ws and to the printer and store owned by app, so they are
    // only valid while app lives.
    FrmMainParts parts(ws, *app->images, Files());
    parts.about = [](FrmMain& w) { return new FrmAbout(&w); };
    parts.read = [&ws](FrmMain& w) { return new FrmRead(ws, &w); };
    parts.write = [&ws, &store](FrmMain& w) { return new FrmWrite(ws, &w, &store); };
    parts.printProgress = [&ws, &printer](FrmMain& w) {
        auto* progress = new FrmPrintProgress(ws, printer, &w);
        progress->sent = [&w](int pages, const QString& device) { w.ShowPrinted(pages, device); };
        progress->text = [&w] { return w.txtMain()->Text(); };
        progress->textFont = [&w] { return w.txtMain()->font(); };
        return progress;
    };
    parts.printSetup = [&ws, &printer, &store](FrmMain& w) { return new FrmPrintSetup(ws, printer, &store, &w); };
    parts.saveWindowSettings = [&store](FrmMain& w) { SaveWindowSettings(w, store); };
    parts.showHelp = [helpFile = app->helpFile](FrmMain& w) { ShowHelp(w, helpFile); };
    parts.rememberSaveAsPng = [&store](bool on) {
        store.Set(QStringLiteral("SaveAsPng"), QString::number(on ? 1 : 0));
    };
    if (adjust) adjust(parts);
    app->frmMain = std::make_unique<FrmMain>(std::move(parts));
    FrmMain* w = app->frmMain.get();
    // The window is owned by app->frmMain; letting Qt delete it on close would leave that pointer
    // to free it a second time.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setWindowIcon(AppIcon());

    RestoreWindowSettings(*w, store);
    ws.DoubleCrLf = "\r\n\r\n";

    // The system default printer is chosen first, so a stored printer restored next overrides it
    // only when it is still available.
    ws.PrinterPresent = !QPrinterInfo::defaultPrinterName().isEmpty();
    if (ws.PrinterPresent) app->printer->setPrinterName(QPrinterInfo::defaultPrinterName());
    RestorePrinterSettings(*app->printer, store, QPrinterInfo::availablePrinterNames());
    ws.PrintTop = LeadingNumber(store.Get(QStringLiteral("PrintTop"), QStringLiteral("5")).toStdString());
    ws.PrintBottom = LeadingNumber(store.Get(QStringLiteral("PrintBottom"), QStringLiteral("5")).toStdString());
    ws.PrintLeft = LeadingNumber(store.Get(QStringLiteral("PrintLeft"), QStringLiteral("5")).toStdString());
    ws.PrintRight = LeadingNumber(store.Get(QStringLiteral("PrintRight"), QStringLiteral("5")).toStdString());
    ws.PrintSize = LeadingNumber(store.Get(QStringLiteral("PrintSize"), QStringLiteral("11")).toStdString());
    // Only the text 1, after trimming, turns a switch on; any other stored value means off.
    ws.StrongProtection =
        store.Get(QStringLiteral("StrongProtection"), QStringLiteral("0")).trimmed() == QStringLiteral("1");
    ws.SaveAsPng = store.Get(QStringLiteral("SaveAsPng"), QStringLiteral("0")).trimmed() == QStringLiteral("1");
    w->UpdateCommands();
    // No carrier or attached file is selected at start; a command-line picture is selected later,
    // once the event loop runs.
    ws.CarrierPath.clear();
    ws.AttachedPath.clear();
    // With show false the window is built and restored but stays hidden.
    if (show) w->show();
    w->UpdateCommands();
    return app;
}

} // namespace quillmark
