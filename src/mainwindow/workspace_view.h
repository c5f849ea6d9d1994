// The main window's panels: the text box, the attached-file field, the status line, the black carrier
// preview and the image information panel, with the toolbar over them. The view makes them, places
// them and shows the Workspace in them: the carrier image, the attached file, the busy state and the
// progress bar. The commands stay with the window.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "workspace/layout.h"
#include "workspace/workspace.h"

class QFrame;
class QLabel;
class QMainWindow;
class QToolBar;

namespace quillmark {

class FileSystem;
class ProgressBox;

extern const QString kCarrierPrompt;
extern const QString kFilePrompt;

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
    // Replaces the text with as much of text as fits, and says how much was left out. One undoable step.
    void SetTextWithinLimit(const QString& text);

protected:
    // A dropped file is no text: the box refuses it, so the pointer shows that nothing would happen.
    bool canInsertFromMimeData(const QMimeData* source) const override;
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
    // The length warning, with how many characters were left out when more than one.
    void ReportLeftOut(qsizetype leftOut);
};

// Where the chooser of a program to open an attached file starts: the installed programs' folder.
QString ProgramsFolder();

// What a user can drop on the carrier field.
bool AcceptsCarrierDrop(const QString& firstPath);

class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    // The view is window's central widget; EnterBusy disables the window's menus with the panels.
    // updateCommands is the window's, run where the view changes what the commands can do.
    WorkspaceView(Workspace& ws, FileSystem& files, QMainWindow* window, std::function<void()> updateCommands);
    ~WorkspaceView() override;

    MainTextEdit* txtMain() const { return txtMain_; }
    // Empty: the window puts its buttons on it.
    QToolBar* toolbar() const { return Toolbar1_; }
    // Mouse movements over w (a button the window put on the toolbar) feed the entropy pool too.
    void TrackMouse(QWidget* w);

    // Loads CarrierPath into the preview and the info lines. An empty path, or one that fails to load
    // (after its message), leaves no carrier: path, preview and info lines are all cleared, so the
    // display never shows a carrier the commands would not use.
    void LoadCarrierImage();
    // No carrier: prompt, empty info line, empty preview, commands refreshed.
    void ClearCarrierDisplay();
    void ShowAttachedFile();
    // Opens the file with the program the desktop associates with its type, or one the user picks; a
    // picked program that fails (cannot start, or ends with an error) is reported.
    void OpenAttachedFile(const QString& path);
    // Stretches the panels over the window and fits the paths into their labels again.
    void LayoutMainWindow();
    // EnterBusy notes which control had the focus; LeaveBusy gives it back (the text box when that
    // control is gone or disabled), since disabling the focused text box leaves no focus at all.
    void EnterBusy();
    void LeaveBusy();
    // The status bar's message (between the byte counter and the random meter), shortened to fit with
    // the whole text as its tooltip. Empty clears it.
    void ShowStatus(const QString& text);
    QString Status() const { return status_; }
    // After Escape: the bar and caption go at once; while work the run abandoned still ends on its own
    // thread, the status says so until it has.
    void ShowCancelled();
    // The height txtMain gets when the window's client area (under the menu bar) is clientHeight pixels.
    int TextBoxHeightAt(int clientHeight) const;
    // The progress bar with caption above it while an operation runs; EndProgress leaves it empty
    // for the next run, whatever this one left.
    void StartProgress(const QString& caption);
    void EndProgress();
    void DrawProgressBar(float fraction);
    // The bar shows work whose end cannot be foreseen.
    void SweepProgress(bool on);
    // path fitted into a label widthTwips wide, measured in the window's font.
    QString ShortenPath(const QString& path, int widthTwips) const;
    // The outer height in twips as a frame of the original design would give it.
    double OuterHeightTwips() const;
    // The height a one-line label needs for its font: ascent, descent and any accent above them.
    static int LineHeight(const QLabel* label);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void CreatePanels();
    void DescribeForScreenReaders();
    void CreateToolbar();
    void ApplyLayout();
    void TextChangedHandler();
    bool HandleDrag(QObject* zone, QEvent* e);
    void PlaceStatus();
    void PlaceProgressRow();
    // Starts program with path as its one argument, detached from the window's fate; reports a start
    // that fails at once, and an end with an error whenever it comes.
    void StartChosenProgram(const QString& program, const QString& path);

    Workspace& ws_;
    FileSystem& files_;
    QMainWindow* window_;
    std::function<void()> updateCommands_;
    MainLayout layout_;
    QToolBar* Toolbar1_ = nullptr;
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
    QLabel* lblStatus_ = nullptr;
    QString status_;
    QTimer abandonedWatch_;
    QPointer<QWidget> focusBefore_;
    int infoRow_ = 0; // the info panel's line height, for the caption and bar row
};

} // namespace quillmark
