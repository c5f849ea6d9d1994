// Conversions between the engine's UTF-8 strings and Qt's, shared by the window's files.
#pragma once

#include <QLocale>
#include <QString>

#include <string>

#include "workspace/text_format.h"

namespace quillmark {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
    return s.toStdString();
}
// A number as messages and labels show it ("###,##0"), with the locale's group separator.
inline QString Number(double v) {
    return Q(FormatNumber(v, QLocale().groupSeparator().toStdString()));
}

} // namespace quillmark
