// Modal message boxes and file choosers for the window. Tests queue answers here so that command
// flows run unattended, and read back what was shown.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "hiding/operations.h"

class QWidget;

namespace quillmark {

struct ShownMessage {
    QString text;
    MsgButtons buttons;
    MsgIcon icon;
};

class UiServices {
public:
    // A message box titled "Quillmark"; text may use CR LF. Returns 1 OK, 2 Cancel, 6 Yes, 7 No.
    static int Message(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon);
    // An existing file, or "" when cancelled. filter in the "Name (*.a;*.b)|*.a;*.b" form.
    static QString OpenFile(QWidget* parent, const QString& title, const QString& filter);
    // A folder ending in '/', or "" when cancelled.
    static QString BrowseForFolder(QWidget* parent, const QString& title);

    // Test hooks. While scripted, nothing modal is shown: Message takes the next answer (OK when the
    // queue is empty for an OK-only box, otherwise it fails loudly), the choosers take the next path.
    static void Script(bool on);
    static bool Scripted();
    static std::deque<int>& NextAnswers();
    static std::deque<QString>& NextFiles();
    static std::deque<QString>& NextFolders();
    static std::vector<ShownMessage>& Shown();
    static QStringList& ChooserTitles();
};

} // namespace quillmark
