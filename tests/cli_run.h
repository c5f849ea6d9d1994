// Runs the command-line tool under test (QUILLMARK_CLI) and collects what it printed.
#pragma once

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace quillmark::testing {

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs the tool in folder cwd with input on its standard input (never a terminal). With keepOpen the
// input stays open, as in "(echo pass; sleep 30) | quillmark-cli ..."; a signal, if given, is sent
// after a moment instead of waiting for the tool to finish by itself.
inline Result RunCli(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "",
                     bool keepOpen = false, int signal = 0) {
    QProcess p;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    if (!cwd.empty()) p.setWorkingDirectory(QString::fromStdString(cwd));
    p.start(QStringLiteral(QUILLMARK_CLI), list);
    Result r;
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << QUILLMARK_CLI;
        return r;
    }
    p.write(input.data(), static_cast<qint64>(input.size()));
    if (keepOpen)
        p.waitForBytesWritten(1000);
    else
        p.closeWriteChannel();
    if (signal != 0) {
        QThread::msleep(300);
        ::kill(static_cast<pid_t>(p.processId()), signal);
    }
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the tool did not finish normally";
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace quillmark::testing
