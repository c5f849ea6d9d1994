/*
 * Lays plain text out on pages through PrintTarget. Line breaks are normalised to CR LF, and each
 * stored line is measured with TextWidth. A line that is too wide is cut after the last break
 * character that still fits, or failing that after the last character that fits. A new page starts
 * before any line whose bottom would pass the bottom margin. After each line, progress gets the
 * position reached, and a cancel check can abort the document.
 */
#include "printing/print_layout.h"

#include <cmath>

namespace quillmark {

namespace {

// These are the characters a wide line may end after; the break character stays on the line it
// ends.
bool IsBreak(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char(':') ||
           c == QLatin1Char(')');
}

} // namespace

bool PrintTextLayout(const QString& input, const PrintMargins& m, PrintTarget& printer, const PrintProgress& progress) {
    // The text in its stored form, CR LF between lines.
    QString text = input;
    // CR LF is first folded to LF so that the second replace cannot turn an existing CR LF into CR
    // CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const qsizetype length = text.size();
    if (progress.setMaximum) progress.setMaximum(static_cast<int>(length + 4));

    // The sample has ascenders and descenders, so its height covers a full line.
    const double lineHeight = std::round(printer.TextHeight(QStringLiteral("AbgWq")));
    const double pageWidth = printer.PageWidth(), pageHeight = printer.PageHeight();
    // Margins are percentages of the page. For example, a 12000-twip width at 5 percent gives
    // floor(12000 / 100 * 5) = 600.
    const double leftMargin = std::floor(pageWidth / 100 * m.left);
    const double rightMargin = std::floor(pageWidth / 100 * m.right);
    const double topMargin = std::floor(pageHeight / 100 * m.top);
    const double bottomMargin = std::floor(pageHeight / 100 * m.bottom);
    const double usable = pageWidth - leftMargin - rightMargin;
    const double pageLimit = pageHeight - bottomMargin;

    double y = topMargin;
    qsizetype start = 0; // 0-based here
    do {
        qsizetype b = text.indexOf(QLatin1String("\r\n"), start);
        if (b < 0) b = length;
        QString line = text.mid(start, b - start);
        qsizetype next;
        if (printer.TextWidth(line) <= usable) {
            // This skips the line and its CR LF. On the last line b is length, so next becomes
            // length + 2, which ends the loop.
            next = b + 2;
        } else {
            qsizetype breakLength = 0;
            for (qsizetype i = 1; i <= line.size(); ++i) {
                if (!IsBreak(line.at(i - 1))) continue;
                if (printer.TextWidth(line.left(i)) > usable) break;
                breakLength = i;
            }
            // A fit found only at the first character falls through to the character cut instead.
            if (breakLength >= 2) {
                line = line.left(breakLength);
                next = start + breakLength;
            } else {
                qsizetype i = 1;
                while (i < line.size() && printer.TextWidth(line.left(i)) <= usable)
                    ++i;
                // Always advance: a character too wide for the line is printed alone.
                const qsizetype take = std::max<qsizetype>(i - 1, 1);
                line = line.left(take);
                next = start + take;
            }
        }
        if (std::round(y + lineHeight) > pageLimit) {
            printer.NewPage();
            y = topMargin;
        }
        printer.PrintLine(leftMargin, y, line);
        y += lineHeight;
        if (progress.doEvents) progress.doEvents();
        if (progress.cancelled && progress.cancelled()) {
            printer.AbortDoc();
            if (progress.setValue) progress.setValue(0);
            return false;
        }
        // The bar counts character positions from 1.
        if (progress.setValue) progress.setValue(static_cast<int>(std::min<qsizetype>(next + 1, length + 4)));
        start = next;
    } while (start < length);
    printer.EndDoc();
    if (progress.setValue) progress.setValue(0);
    return true;
}

} // namespace quillmark
