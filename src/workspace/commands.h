// Which menu entries and toolbar buttons are enabled: a pure function of the Workspace, the text box
// and the clipboard. The window applies the result (UpdateCommands).
#pragma once

#include "workspace/workspace.h"

namespace quillmark {

struct CommandState {
    bool mnuRead = false, mnuWrite = false, mnuErase = false, mnuPaste = false, mnuPageSetup = false, mnuPrint = false,
         mnuCut = false, mnuCopy = false, mnuDelete = false, mnuSelectAll = false, mnuCopyAll = false;
    bool btnRead = false, btnWrite = false, btnPaste = false, btnPrint = false, btnCut = false, btnCopy = false,
         btnUndo = false;
    bool operator==(const CommandState&) const = default;
};

struct EditorState {
    bool textEmpty = true;
    int selectionLength = 0;
    bool clipboardHasText = false;
};

CommandState ComputeCommandState(const Workspace& ws, const EditorState& editor);

} // namespace quillmark
