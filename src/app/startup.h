// Start-up and shutdown: the six windows, the window placement, the print settings, the printer test
// and the help file.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

class QPrinter;

namespace quillmark {

class ConfigStore;
class FrmMain;
class QtImageCodec;
struct Workspace;

struct Application {
    std::unique_ptr<QtImageCodec> images;
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<ConfigStore> config;
    FrmMain* frmMain = nullptr; // owns the dialogs
    QString helpFile;
    ~Application();
};

// Creates the windows, restores the placement and the print settings, shows the main window.
// config may be given (tests); otherwise the user's store of the executable's name is used.
std::unique_ptr<Application> StartUp(Workspace& ws, std::unique_ptr<ConfigStore> config = nullptr, bool show = true);
void RestoreWindowSettings(FrmMain& w, ConfigStore& config);
// Where a window of the given outer size (twips) stands centred in the available area (pixels).
QPointF CentredPlace(const QRect& available, double widthTwips, double heightTwips);
// The printer chosen in Print Setup ("Printer", when it is still one of the available printers) and its
// orientation ("Orientation": 1 portrait, 2 landscape).
void RestorePrinterSettings(QPrinter& printer, ConfigStore& config, const QStringList& available);
void SaveWindowSettings(FrmMain& w, ConfigStore& config);
// Shows the help file's contents; "Helpfile not found" when it is missing.
void ShowHelp(FrmMain& w, const QString& helpFile);
// Where the help file is looked for: beside the executable, then the installed share folder.
QString FindHelpFile();

} // namespace quillmark
