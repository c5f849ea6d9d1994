// Start-up and shutdown: the six windows, the window placement, the print settings, the printer test
// and the help file.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QPrinter;

namespace quillmark {

class ConfigStore;
class FrmMain;
struct FrmMainParts;
class QtImageCodec;
struct Workspace;

struct Application {
    std::unique_ptr<QtImageCodec> images;
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<ConfigStore> config;
    QString helpFile;
    // Last, so that it goes first: its dialogs use the printer and the store.
    std::unique_ptr<FrmMain> frmMain; // owns the dialogs
    ~Application();
};

// Creates the windows, restores the placement and the print settings, shows the main window.
// config may be given (tests); otherwise the user's store of the executable's name is used.
// adjust, when given, may change what the main window is made with (tests).
std::unique_ptr<Application> StartUp(Workspace& ws, std::unique_ptr<ConfigStore> config = nullptr, bool show = true,
                                     const std::function<void(FrmMainParts&)>& adjust = {});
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
