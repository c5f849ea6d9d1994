#include "platform/ui_services.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

namespace quillmark {

namespace {

struct Script {
    bool on = false;
    std::deque<int> answers;
    std::deque<QString> files, folders;
    std::vector<ShownMessage> shown;
    QStringList titles;
    QStringList shownFolders;
};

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
    QString name = filter.section(QLatin1Char('|'), 0, 0);
    const QString patterns = filter.section(QLatin1Char('|'), 1, 1);
    const qsizetype open = name.indexOf(QLatin1Char('('));
    if (open >= 0) name = name.left(open).trimmed();
    QStringList globs = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Linux file systems are case-sensitive; offer the capital forms too.
    const QStringList lower = globs;
    for (const QString& g : lower)
        if (g != QLatin1String("*.*") && g.toUpper() != g) globs << g.toUpper();
    if (globs.contains(QLatin1String("*.*"))) globs = {QStringLiteral("*")};
    return name + QLatin1String(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

int UiServices::Message(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon, int defaultAnswer) {
    if (S().on) {
        S().shown.push_back({text, buttons, icon, defaultAnswer});
        if (!S().answers.empty()) {
            const int a = S().answers.front();
            S().answers.pop_front();
            return a;
        }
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
        return buttons == MsgButtons::YesNo ? kAnswerNo : kAnswerCancel;
    }
}

QString UiServices::OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder) {
    if (S().on) {
        S().titles << title;
        S().shownFolders << folder;
        if (S().files.empty()) return {};
        const QString f = S().files.front();
        S().files.pop_front();
        return f;
    }
    return QFileDialog::getOpenFileName(parent, title, folder, QtFilter(filter), nullptr, QFileDialog::ReadOnly);
}

QString UiServices::BrowseForFolder(QWidget* parent, const QString& title) {
    QString folder;
    if (S().on) {
        S().titles << title;
        S().shownFolders << QString();
        if (!S().folders.empty()) {
            folder = S().folders.front();
            S().folders.pop_front();
        }
    } else {
        folder = QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
    }
    if (folder.isEmpty()) return {};
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

void UiServices::Script(bool on) {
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
    if (name) w->setAccessibleName(QString::fromLatin1(name));
    w->setAccessibleDescription(QString::fromLatin1(description));
}

bool UiServices::RunAside(std::function<void()> work, const std::function<bool()>& cancelled) {
    // Shared with the thread, which may outlive this call when the user cancels.
    struct Run {
        std::function<void()> work;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };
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
        run->done.store(true, std::memory_order_release);
        --gAsideRunning;
    }).detach();

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    bool wasCancelled = false;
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
    if (wasCancelled) return false;
    if (run->error) std::rethrow_exception(run->error);
    return true;
}

int UiServices::AsideRunning() {
    return gAsideRunning.load();
}

} // namespace quillmark
