#include "workspace/commands.h"

#include "workspace/paths.h"

namespace quillmark {

CommandState ComputeCommandState(const Workspace& ws, const EditorState& e) {
    CommandState s;
    // Carrier commands: a read-only carrier can only be read; only a bitmap or a PNG can be read or
    // erased; writing needs something to hide.
    std::string tail = ws.CarrierPath.size() >= 4 ? ws.CarrierPath.substr(ws.CarrierPath.size() - 4) : ws.CarrierPath;
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool bitmap = tail == ".bmp" || tail == ".png";
    if (ws.CarrierPath.empty()) {
        // all off
    } else if (ws.CarrierReadOnly) {
        s.mnuRead = s.btnRead = true;
    } else {
        s.mnuRead = s.mnuErase = bitmap;
        s.mnuWrite = !e.textEmpty || !ws.AttachedPath.empty();
        s.btnRead = s.mnuRead;
        s.btnWrite = s.mnuWrite;
    }
    s.mnuPaste = s.btnPaste = e.clipboardHasText;
    if (ws.PrinterPresent) {
        s.mnuPageSetup = true;
        s.mnuPrint = s.btnPrint = !e.textEmpty;
    }
    if (!e.textEmpty) {
        s.mnuSelectAll = s.mnuCopyAll = true;
        const bool selected = e.selectionLength != 0;
        s.mnuCopy = s.mnuCut = s.mnuDelete = s.btnCopy = s.btnCut = selected;
    }
    // The menu entry and the button say the same: whether Undo would change anything. A read leaves the
    // text unchanged-since-saved yet undoable, so TextChanged cannot tell.
    s.mnuUndo = s.btnUndo = e.undoAvailable;
    return s;
}

} // namespace quillmark
