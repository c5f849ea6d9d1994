/*
 * Shows modal messages and file and folder choosers, names controls for screen readers, and runs
 * work on other threads. A process-wide Script record switches Message, OpenFile and
 * BrowseForFolder from real Qt dialogs to queued answers, logging what would have been shown.
 * RunAside starts a detached thread and runs a local event loop that checks every 10 ms for the
 * end or a cancel. A global counter of unfinished threads, abandoned ones included, lets
 * WaitForAside wait for all of them.
 */
#include "platform/ui_services.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

namespace quillmark {

namespace {

// The scripted mode's queues and logs; Script replaces the whole record.
struct Script {
    bool on = false;
    std::deque<int> answers;
    std::deque<QString> files, folders;
    std::vector<ShownMessage> shown;
    QStringList titles;
    QStringList shownFolders;
};

// Raised before each RunAside thread starts and lowered by the thread itself at its end.
std::atomic<int> gAsideRunning{0};

Script& S() {
    static Script s;
    return s;
}

QString Unix(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg" into Qt's "Image Files (*.bmp *.jpg)".
QString QtFilter(const QString& filter) {
    // "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg" gives the name "Image Files" and globs *.bmp *.jpg
    // *.BMP *.JPG, so "Image Files (*.bmp *.jpg *.BMP *.JPG)". A filter without '|' gets an empty
    // pattern list.
    QString name = filter.section(QLatin1Char('|'), 0, 0);
    const QString patterns = filter.section(QLatin1Char('|'), 1, 1);
    const qsizetype open = name.indexOf(QLatin1Char('('));
    if (open >= 0) name = name.left(open).trimmed();
    QStringList globs = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Linux file systems are case-sensitive; offer the capital forms too.
    const QStringList lower = globs;
    for (const QString& g : lower)
        if (g != QLatin1String("*.*") && g.toUpper() != g) globs << g.toUpper();
    // "*.*" anywhere replaces the whole list with "*", which also matches names without a dot.
    if (globs.contains(QLatin1String("*.*"))) globs = {QStringLiteral("*")};
    return name + QLatin1String(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The toolkit's own chooser opens small enough to cut its size, type and date columns: it gets room
// for them from its font, within the screen, and the columns other than the name fit their contents.
QString RunFileDialog(QFileDialog& d) {
    d.setViewMode(QFileDialog::Detail);
    const QFontMetrics fm(d.font());
    // 110 average characters wide and 30 lines high, shrunk to 90% of the screen's free area when
    // a screen is known.
    QSize size(fm.averageCharWidth() * 110, fm.lineSpacing() * 30);
    const QScreen* screen = d.parentWidget() ? d.parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    d.resize(size);
    // In every tree view of the dialog the name column takes the spare width.
    for (QTreeView* files : d.findChildren<QTreeView*>()) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // "" when cancelled or nothing was selected; otherwise the first selected path.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().first();
}

// On Linux the toolkit names a combo box after its current value and leaves the name to a label's
// relation, which screen readers do not all follow: a combo box given a name keeps it, with its
// value beside it.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Box()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The menu action is listed first, ahead of the widget's own actions.
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction())
            Box()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// Returning null lets Qt fall back to its own interface, so only non-editable combo boxes that
// have a name get this one.
QAccessibleInterface* NamedComboBoxInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* box = qobject_cast<QComboBox*>(object);
    if (!box || box->isEditable() || box->accessibleName().isEmpty()) return nullptr;
    return new NamedComboBox(box);
}

} // namespace

int UiServices::Message(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon, int defaultAnswer) {
    // The message is logged before answering, so tests see every box, answered or not.
    if (S().on) {
        S().shown.push_back({text, buttons, icon, defaultAnswer});
        if (!S().answers.empty()) {
            const int a = S().answers.front();
            S().answers.pop_front();
            return a;
        }
        // An OK-only box needs no scripted answer; any other box without one stops the test run.
        if (buttons == MsgButtons::OK) return kAnswerOK;
        std::fprintf(stderr, "Unscripted question: %s\n", qPrintable(text));
        std::abort();
    }
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Quillmark"));
    box.setText(Unix(text));
    switch (icon) {
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    switch (buttons) {
    case MsgButtons::OK:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OKCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // 0 or any unlisted code sets no default button.
    switch (defaultAnswer) {
    case kAnswerOK:
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case kAnswerCancel:
        box.setDefaultButton(QMessageBox::Cancel);
        break;
    case kAnswerYes:
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case kAnswerNo:
        box.setDefaultButton(QMessageBox::No);
        break;
    default:
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return kAnswerOK;
    case QMessageBox::Yes:
        return kAnswerYes;
    case QMessageBox::No:
        return kAnswerNo;
    default:
        // Escape or closing the box; a Yes/No box has no Cancel, so it answers No.
        return buttons == MsgButtons::YesNo ? kAnswerNo : kAnswerCancel;
    }
}

QString UiServices::OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder) {
    // Title and start folder are logged even when no path is queued; an empty queue answers "" as
    // a cancel.
    if (S().on) {
        S().titles << title;
        S().shownFolders << folder;
        if (S().files.empty()) return {};
        const QString f = S().files.front();
        S().files.pop_front();
        return f;
    }
    QFileDialog d(parent, title, folder, QtFilter(filter));
    d.setFileMode(QFileDialog::ExistingFile);
    d.setOption(QFileDialog::ReadOnly);
    return RunFileDialog(d);
}

QString UiServices::BrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    QString folder;
    if (S().on) {
        S().titles << title;
        S().shownFolders << start;
        if (!S().folders.empty()) {
            folder = S().folders.front();
            S().folders.pop_front();
        }
    } else {
        QFileDialog d(parent, title, start);
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly);
        folder = RunFileDialog(d);
    }
    // Scripted and real choices are both normalised: "/home/u" becomes "/home/u/".
    if (folder.isEmpty()) return {};
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

void UiServices::Script(bool on) {
    // Both turning on and turning off clear every queue and log.
    S() = {};
    S().on = on;
}
bool UiServices::Scripted() {
    return S().on;
}
std::deque<int>& UiServices::NextAnswers() {
    return S().answers;
}
std::deque<QString>& UiServices::NextFiles() {
    return S().files;
}
std::deque<QString>& UiServices::NextFolders() {
    return S().folders;
}
std::vector<ShownMessage>& UiServices::Shown() {
    return S().shown;
}
QStringList& UiServices::ChooserTitles() {
    return S().titles;
}

QStringList& UiServices::ChooserFolders() {
    return S().shownFolders;
}

void UiServices::Describe(QWidget* w, const char* name, const char* description) {
    // A null name keeps the widget's current name; the description is always set, read as Latin-1.
    if (name) w->setAccessibleName(QString::fromLatin1(name));
    w->setAccessibleDescription(QString::fromLatin1(description));
    if (qobject_cast<QComboBox*>(w) && name) {
        // The factory is installed once per process, on the first named combo box described.
        static const bool installed = (QAccessible::installFactory(&NamedComboBoxInterface), true);
        (void)installed;
        // Filling the box has made the toolkit's interface already; it goes, and the named one comes.
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(w);
        // Dropping the cached default interface makes the next query go to the factories, which
        // now give the NamedComboBox.
        if (made && !dynamic_cast<NamedComboBox*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

bool UiServices::RunAside(std::function<void()> work, const std::function<bool()>& cancelled) {
    // Shared with the thread, which may outlive this call when the user cancels.
    struct Run {
        std::function<void()> work;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };
    // Shared so the thread keeps Run alive after this call has returned on a cancel.
    auto run = std::make_shared<Run>();
    run->work = std::move(work);
    ++gAsideRunning;
    std::thread([run] {
        try {
            run->work();
        } catch (...) {
            run->error = std::current_exception();
        }
        run->work = nullptr; // what it owns goes now, not when the last holder lets go
        // Release after error is stored, paired with the acquire in the poll, so the error is seen
        // once done reads true.
        run->done.store(true, std::memory_order_release);
        --gAsideRunning;
    }).detach();

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    bool wasCancelled = false;
    // The timer fires inside this thread's loop, so other events keep being handled while waiting.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (run->done.load(std::memory_order_acquire)) {
            loop.quit();
        } else if (cancelled && cancelled()) {
            wasCancelled = true;
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    // The thread runs on; whatever it throws later is dropped with Run.
    if (wasCancelled) return false;
    // Work's exception surfaces on the calling thread.
    if (run->error) std::rethrow_exception(run->error);
    return true;
}

int UiServices::AsideRunning() {
    return gAsideRunning.load();
}

bool UiServices::WaitForAside(const std::function<bool()>& cancelled) {
    // Nothing running: no loop is entered.
    if (gAsideRunning.load() == 0) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    bool ended = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Only reaching zero counts as ended; a cancel leaves ended false.
        if (gAsideRunning.load() == 0) {
            ended = true;
            loop.quit();
        } else if (cancelled && cancelled()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return ended;
}

} // namespace quillmark
