// Which menu entries and toolbar buttons are enabled: a pure function of the Workspace, the text box
// and the clipboard. The window applies the result (UpdateCommands).
#pragma once

#include <array>

#include "workspace/workspace.h"

namespace quillmark {

struct CommandState {
    bool mnuRead = false, mnuWrite = false, mnuErase = false, mnuPaste = false, mnuPageSetup = false, mnuPrint = false,
         mnuCut = false, mnuCopy = false, mnuDelete = false, mnuSelectAll = false, mnuCopyAll = false, mnuUndo = false;
    bool btnRead = false, btnWrite = false, btnPaste = false, btnPrint = false, btnCut = false, btnCopy = false,
         btnUndo = false;
    bool operator==(const CommandState&) const = default;

    struct Flag {
        const char* name; // menu entry name, or toolbar button key
        bool on;
    };
    // The twelve menu entries by name and the seven toolbar buttons by key, for whoever applies them.
    std::array<Flag, 12> MenuFlags() const {
        return {{{"mnuRead", mnuRead},
                 {"mnuWrite", mnuWrite},
                 {"mnuErase", mnuErase},
                 {"mnuPaste", mnuPaste},
                 {"mnuPageSetup", mnuPageSetup},
                 {"mnuPrint", mnuPrint},
                 {"mnuCut", mnuCut},
                 {"mnuCopy", mnuCopy},
                 {"mnuDelete", mnuDelete},
                 {"mnuSelectAll", mnuSelectAll},
                 {"mnuCopyAll", mnuCopyAll},
                 {"mnuUndo", mnuUndo}}};
    }
    std::array<Flag, 7> ButtonFlags() const {
        return {{{"read", btnRead},
                 {"write", btnWrite},
                 {"paste", btnPaste},
                 {"print", btnPrint},
                 {"cut", btnCut},
                 {"copy", btnCopy},
                 {"undo", btnUndo}}};
    }
};

struct EditorState {
    bool textEmpty = true;
    int selectionLength = 0;
    bool clipboardHasText = false;
    // The text box has a change to undo (a read's replacement of the text included).
    bool undoAvailable = false;
};

CommandState ComputeCommandState(const Workspace& ws, const EditorState& editor);

} // namespace quillmark
