// frmMain: the text editor with the attached-file field, the black carrier preview and the image
// information panel. Handlers stay thin: they call the routine their command names.
#pragma once

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <functional>
#include <memory>

#include "hiding/operations.h"
#include "workspace/commands.h"
#include "workspace/layout.h"
#include "workspace/workspace.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QToolBar;

namespace quillmark {

class ProgressBox;
class WorkspaceView;

constexpr int kMaxTextLength = 32000;

// The main text box. Its length counts a line break as two characters (the record stores CR LF), and
// no way of entering text (typing, paste, drop, input method) takes it past kMaxTextLength.
class MainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MainTextEdit(QWidget* parent);
    // Characters with line breaks counted twice.
    static int StoredLength(const QString& text);
    int StoredLength() const { return StoredLength(Text()); }
    // The text as typed: unlike toPlainText(), non-breaking spaces stay what they are.
    QString Text() const;
    // Run before every character key: returns true when the key is swallowed.
    std::function<bool(QKeyEvent*)> keyRule;
    std::function<void()> keyOrMouseUp;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    // Shows why and returns true when text holds a NUL character, which the box never takes.
    bool RefusedForNul(const QString& text);
    // The part of text that still fits in place of the current selection.
    QString Fitting(const QString& text) const;
};

// What a user can drop on the carrier field.
bool AcceptsCarrierDrop(const QString& firstPath);

class FrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit FrmMain(Workspace& ws, ImageCodec& images, FileSystem& files);
    ~FrmMain() override;

    // The other windows, created by StartUp.
    QDialog* frmAbout = nullptr;
    QDialog* frmRead = nullptr;
    QDialog* frmWrite = nullptr;
    QDialog* frmPrintSetup = nullptr;
    QDialog* frmPrintProgress = nullptr;
    std::function<void()> saveWindowSettings;
    std::function<void()> showHelp;

    // Workspace routines (mainwindow/workspace_view.h does the work).
    void UpdateCommands();
    void LoadCarrierImage();
    void ShowAttachedFile();
    void OpenAttachedFile(const QString& path);
    void LayoutMainWindow();
    void EnterBusy();
    void LeaveBusy();
    void DrawProgressBar(float fraction);
    QString ShortenPath(const QString& path, int widthTwips) const;
    // The outer height in twips as a frame of the original design would give it.
    double OuterHeightTwips() const;

    // Commands.
    void mnuSelectImage_Click();
    void mnuRead_Click();
    void mnuWrite_Click();
    void mnuErase_Click();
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

    MainTextEdit* txtMain() const { return txtMain_; }
    QAction* ToolbarButton(const QString& key) const { return buttons_.value(key); }
    Workspace& ws() { return ws_; }
    // When set, the window closes without ending the process (tests).
    bool quitOnClose = true;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    class GuiHost;
    void CreateMenus();
    void CreateToolbar();
    void CreatePanels();
    void ApplyCommandState(const CommandState& s);
    bool ConfirmUnsavedText(const QString& question);
    bool TxtMainKeyRule(QKeyEvent* e);
    void TextChangedHandler();
    void RunOperation(Outcome (*operation)(OperationContext&), const QString& caption);
    bool HandleDrag(QObject* zone, QEvent* e);
    QAction* MenuEntry(QMenu* menu, const QString& name, const QString& caption, void (FrmMain::*handler)());

    Workspace& ws_;
    ImageCodec& images_;
    FileSystem& files_;
    std::unique_ptr<WorkspaceView> view_;
    QHash<QString, QAction*> menu_;
    QHash<QString, QAction*> buttons_;
    QMenu* mnuImage_ = nullptr;
    QMenu* mnuEdit_ = nullptr;
    QMenu* mnuHelpa_ = nullptr;
    QToolBar* Toolbar1_ = nullptr;
    QWidget* client_ = nullptr;
    MainTextEdit* txtMain_ = nullptr;
    QFrame* picFileContainer_ = nullptr;
    QLabel* imgIcon_ = nullptr;
    QLabel* lblFile_ = nullptr;
    QLabel* lblFileInfo_ = nullptr;
    QFrame* picStatus_ = nullptr;
    QLabel* lblBytes_ = nullptr;
    QLabel* lblRND_ = nullptr;
    QFrame* picPreview_ = nullptr;
    QLabel* imgPreview_ = nullptr;
    QFrame* picInfo_ = nullptr;
    QLabel* lblImageFile_ = nullptr;
    QLabel* lblImageInfo_ = nullptr;
    QLabel* lblProgress_ = nullptr;
    ProgressBox* picProgBar_ = nullptr;
};

} // namespace quillmark
