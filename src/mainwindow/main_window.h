// frmMain: the menus and the toolbar's commands over the panels (mainwindow/workspace_view.h), and
// the runs of the operations. Handlers stay thin: they call the routine their command names.
#pragma once

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <functional>

#include "hiding/operations.h"
#include "mainwindow/workspace_view.h"
#include "workspace/commands.h"
#include "workspace/workspace.h"

class QAction;
class QDialog;
class QMenu;

namespace quillmark {

class FrmMain;

// What the main window works with besides its own panels, given when it is made.
struct FrmMainParts {
    FrmMainParts(Workspace& w, ImageCodec& i, FileSystem& f) : ws(w), images(i), files(f) {}
    Workspace& ws;
    ImageCodec& images;
    FileSystem& files;
    // The other windows, each made once by the main window as its child. A command whose window is
    // missing does nothing.
    std::function<QDialog*(FrmMain&)> about, read, write, printSetup, printProgress;
    // Run when the window closes.
    std::function<void(FrmMain&)> saveWindowSettings;
    // Help Topics; nothing when missing.
    std::function<void(FrmMain&)> showHelp;
    // Remembers the choice of Save Converted Pictures as PNG; nothing when missing.
    std::function<void(bool)> rememberSaveAsPng;
    // False: the window closes without ending the process (tests).
    bool quitOnClose = true;
};

class FrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit FrmMain(FrmMainParts parts);
    ~FrmMain() override;

    // The panels, and the routines that show the Workspace in them.
    WorkspaceView& view() const { return *view_; }
    void UpdateCommands();
    // The print job's confirmation in the status bar.
    void ShowPrinted(int pages, const QString& printer);

    // Commands.
    void mnuSelectImage_Click();
    void mnuRead_Click();
    void mnuWrite_Click();
    void mnuErase_Click();
    void mnuSaveAsPng_Click();
    void mnuPageSetup_Click();
    void mnuPrint_Click();
    void mnuUndo_Click();
    void mnuCut_Click();
    void mnuCopy_Click();
    void mnuPaste_Click();
    void mnuDelete_Click();
    void mnuSelectAll_Click();
    void mnuCopyAll_Click();
    void mnuClearAll_Click();
    void mnuClearText_Click();
    void mnuClearFile_Click();
    void mnuClearImage_Click();
    void mnuInsertFile_Click();
    void mnuHelp_Click();
    void mnuAbout_Click();
    void Toolbar1_ButtonClick(const QString& key);

    MainTextEdit* txtMain() const { return view_->txtMain(); }
    QAction* ToolbarButton(const QString& key) const { return buttons_.value(key); }
    QDialog* frmAbout() const { return frmAbout_; }
    QDialog* frmRead() const { return frmRead_; }
    QDialog* frmWrite() const { return frmWrite_; }
    QDialog* frmPrintSetup() const { return frmPrintSetup_; }
    QDialog* frmPrintProgress() const { return frmPrintProgress_; }
    Workspace& ws() { return ws_; }

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    class GuiHost;
    void CreateMenus();
    void CreateToolbar();
    // The smallest size at which every field shows and the text box holds three lines, from the fonts
    // and the style in use.
    void UpdateMinimumSize();
    void ApplyCommandState(const CommandState& s);
    bool ConfirmUnsavedText(const QString& question);
    bool TxtMainKeyRule(QKeyEvent* e);
    // failure names the run in the message shown when it ends on an exception ("writing data to").
    Outcome RunOperation(Outcome (*operation)(OperationContext&), const QString& caption, const QString& failure);
    // After a read or write that did not succeed, the passphrase goes back to the one held before.
    void KeepPassphraseIfProven(Outcome outcome, const std::string& before);
    QAction* MenuEntry(QMenu* menu, const QString& name, const QString& caption, void (FrmMain::*handler)());

    Workspace& ws_;
    ImageCodec& images_;
    FileSystem& files_;
    std::function<void(FrmMain&)> saveWindowSettings_;
    std::function<void(FrmMain&)> showHelp_;
    std::function<void(bool)> rememberSaveAsPng_;
    bool quitOnClose_;
    WorkspaceView* view_ = nullptr;
    QHash<QString, QAction*> menu_;
    QHash<QString, QAction*> buttons_;
    QDialog* frmAbout_ = nullptr;
    QDialog* frmRead_ = nullptr;
    QDialog* frmWrite_ = nullptr;
    QDialog* frmPrintSetup_ = nullptr;
    QDialog* frmPrintProgress_ = nullptr;
    // Where each file chooser starts next: the folder of its last choice.
    QString imageFolder_, fileFolder_;
};

} // namespace quillmark
