// The print job's layout routine: the text in lines of the usable width, wrapped after the break
// characters . , : ) and blank, paginated at the bottom margin. It draws through PrintTarget, which
// QPrinter implements for real jobs and a recorder implements in tests. Lengths are twips.
#pragma once

#include <QString>
#include <functional>

namespace quillmark {

class PrintTarget {
public:
    virtual ~PrintTarget() = default;
    virtual double PageWidth() = 0;
    virtual double PageHeight() = 0;
    virtual double TextWidth(const QString& text) = 0;
    virtual double TextHeight(const QString& text) = 0;
    virtual void PrintLine(double x, double y, const QString& line) = 0;
    virtual void NewPage() = 0;
    virtual void EndDoc() = 0;
    virtual void AbortDoc() = 0;
};

struct PrintMargins {
    int left = 5, right = 5, top = 5, bottom = 5; // percent
};

struct PrintProgress {
    std::function<void(int)> setMaximum;
    std::function<void(int)> setValue;
    std::function<void()> doEvents;
    std::function<bool()> cancelled;
};

// Prints text (line breaks as '\n' or CR LF). Returns false when the job was cancelled (the document is
// then aborted).
bool PrintTextLayout(const QString& text, const PrintMargins& margins, PrintTarget& printer,
                     const PrintProgress& progress);

} // namespace quillmark
