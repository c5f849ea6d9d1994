// Modal message boxes and file choosers for the window. Tests queue answers here so that command
// flows run unattended, and read back what was shown.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "hiding/operations.h"

class QWidget;

namespace quillmark {

struct ShownMessage {
    QString text;
    MsgButtons buttons;
    MsgIcon icon;
    int defaultAnswer; // 0: the toolkit's own choice
};

class UiServices {
public:
    // A message box titled "Quillmark"; text may use CR LF. Returns 1 OK, 2 Cancel, 6 Yes, 7 No.
    // defaultAnswer (one of those codes) is the button Enter presses; 0 leaves the toolkit's choice.
    static int Message(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon, int defaultAnswer = 0);
    // An existing file, or "" when cancelled. filter in the "Name (*.a;*.b)|*.a;*.b" form; folder is where
    // the chooser starts (empty: the platform's choice).
    static QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& folder = QString());
    // A folder ending in '/', or "" when cancelled; folder is where the chooser starts.
    static QString BrowseForFolder(QWidget* parent, const QString& title, const QString& folder = QString());
    // A name (nullptr: the control's own text) and a description for screen readers.
    static void Describe(QWidget* w, const char* name, const char* description);
    // Runs work on a thread of its own while this thread's events go on. Returns false as soon as
    // cancelled() turns true (it is asked every 10 ms), leaving work to end on its own and its exception
    // unheard; otherwise rethrows what work threw. work must own everything it touches.
    static bool RunAside(std::function<void()> work, const std::function<bool()>& cancelled);
    // Works started by RunAside that have not ended yet, cancelled ones included.
    static int AsideRunning();
    // Lets this thread's events run until no work started by RunAside is left (true), or until
    // cancelled() turns true (false); asked every 10 ms.
    static bool WaitForAside(const std::function<bool()>& cancelled);

    // Test hooks. While scripted, nothing modal is shown: Message takes the next answer (OK when the
    // queue is empty for an OK-only box, otherwise it fails loudly), the choosers take the next path.
    static void Script(bool on);
    static bool Scripted();
    static std::deque<int>& NextAnswers();
    static std::deque<QString>& NextFiles();
    static std::deque<QString>& NextFolders();
    static std::vector<ShownMessage>& Shown();
    static QStringList& ChooserTitles();
    // The folder each file chooser started in, beside its title.
    static QStringList& ChooserFolders();
};

} // namespace quillmark
