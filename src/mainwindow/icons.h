// The icons the application ships: SVG drawings in the resource file, rendered at the sizes the window
// asks for, each with a greyed drawing for its disabled state.
#pragma once

#include <QIcon>
#include <QString>

namespace quillmark {

// The application's icon (window, About box).
QIcon AppIcon();
// The toolbar button's own icon: key is "new", "read", "write", "print", "cut", "copy", "paste" or
// "undo". Null for an unknown key.
QIcon ToolbarIcon(const QString& key);

} // namespace quillmark
