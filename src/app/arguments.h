// The window's command line: at most one picture to select as the carrier, or --help / --version.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace quillmark {

class FrmMain;

struct StartArguments {
    enum class Action { Start, Help, Version, Refuse };
    Action action = Action::Start;
    std::string picture; // absolute; empty when none was given
    std::string problem; // why the command line was refused
};

// args without the program's name. Qt's own options (-platform NAME, -style NAME, ...) are passed
// over, since QApplication takes them; "--" ends the options. A relative picture is made absolute
// against cwd, as the file chooser would have given it.
StartArguments ParseStartArguments(const std::vector<std::string>& args, const std::string& cwd);

extern const char* const kStartUsage;

// Selects path as the carrier, as Image > Select does with a chosen file.
void SelectCarrier(FrmMain& w, const QString& path);
// After StartUp: selects the command line's picture, if any, once the event loop runs, so that its
// messages come over the shown window as they would after Image > Select.
void SelectStartPicture(FrmMain& w, const StartArguments& args);

} // namespace quillmark
