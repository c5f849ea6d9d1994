// The workspace routines that show the Workspace in the main window: the carrier image with its preview
// and info lines, the attached file, the layout of the panels, the busy state and the progress bar.
// The main window owns the elements; these routines only read and set them.
#pragma once

#include <QString>
#include <functional>

#include "workspace/layout.h"
#include "workspace/workspace.h"

class QFrame;
class QLabel;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace quillmark {

class FileSystem;
class ProgressBox;

extern const QString kCarrierPrompt;
extern const QString kFilePrompt;

// The elements of the main window the routines below work on.
struct MainElements {
    QMainWindow* window = nullptr;
    QWidget* client = nullptr;
    QToolBar* Toolbar1 = nullptr;
    QMenu* mnuImage = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuHelpa = nullptr;
    QWidget* txtMain = nullptr;
    QFrame* picFileContainer = nullptr;
    QLabel* imgIcon = nullptr;
    QLabel* lblFile = nullptr;
    QLabel* lblFileInfo = nullptr;
    QFrame* picStatus = nullptr;
    QLabel* lblBytes = nullptr;
    QLabel* lblRND = nullptr;
    QFrame* picPreview = nullptr;
    QLabel* imgPreview = nullptr;
    QFrame* picInfo = nullptr;
    QLabel* lblImageFile = nullptr;
    QLabel* lblImageInfo = nullptr;
    QLabel* lblProgress = nullptr;
    ProgressBox* picProgBar = nullptr;
};

class WorkspaceView {
public:
    // updateCommands is the window's UpdateCommands, run where the routines refresh the commands.
    WorkspaceView(Workspace& ws, FileSystem& files, const MainElements& e, std::function<void()> updateCommands);

    // Loads CarrierPath into the preview and the info lines. An empty path, or one that fails to load
    // (after its message), leaves no carrier: path, preview and info lines are all cleared, so the
    // display never shows a carrier the commands would not use.
    void LoadCarrierImage();
    // No carrier: prompt, empty info line, empty preview, commands refreshed.
    void ClearCarrierDisplay();
    void ShowAttachedFile();
    // Opens the file with the program the desktop associates with its type, or one the user picks.
    void OpenAttachedFile(const QString& path);
    // Stretches the panels over the window and fits the paths into their labels again.
    void LayoutMainWindow();
    void EnterBusy();
    void LeaveBusy();
    void DrawProgressBar(float fraction);
    // path fitted into a label widthTwips wide, measured in the window's font.
    QString ShortenPath(const QString& path, int widthTwips) const;
    // The outer height in twips as a frame of the original design would give it.
    double OuterHeightTwips() const;
    // The height a one-line label needs for its font: ascent, descent and any accent above them.
    static int LineHeight(const QLabel* label);

private:
    void ApplyLayout();
    Workspace& ws_;
    FileSystem& files_;
    MainElements e_;
    std::function<void()> updateCommands_;
    MainLayout layout_;
};

} // namespace quillmark
