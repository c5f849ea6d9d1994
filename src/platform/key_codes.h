#pragma once

#include <QKeyEvent>

namespace quillmark {

// The character code a key press produces, as the key rules of the text fields see it: Ctrl with a
// letter gives 1 to 26, Ctrl+^ 30 and Ctrl+_ 31, Enter 13, Backspace 8; keys that produce no character
// (Delete, arrows, function keys) give 0, even where the platform attaches a DEL character.
inline int CharacterCode(const QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Delete) return 0;
    if (e->modifiers() & Qt::ControlModifier) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
        if (key == Qt::Key_AsciiCircum) return 30;
        if (key == Qt::Key_Underscore) return 31;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return 13;
    if (key == Qt::Key_Backspace) return 8;
    if (key == Qt::Key_Tab) return 9;
    if (key == Qt::Key_Escape) return 27;
    const QString text = e->text();
    if (text.isEmpty() || text.at(0).unicode() == 0x7F) return 0;
    return text.at(0).unicode();
}

} // namespace quillmark
