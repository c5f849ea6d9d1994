// Runs the command-line tool under test (QUILLMARK_CLI) and collects what it printed.
#pragma once

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmark::testing {

struct Result {
    int code = -1;
    std::string out, err;
};

// Whether process pid has a handler for signal (its SigCgt mask in /proc).
inline bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The system call process pid's main thread sleeps in, or -1 when it is running or outside one.
inline long BlockedIn(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(syscall >> first) || first.empty() || first == "running" || first[0] == '-') return -1;
    return std::stol(first);
}

// Runs the tool in folder cwd with input on its standard input (never a terminal). With keepOpen the
// input stays open, as in "(echo pass; sleep 30) | quillmark-cli ..."; a signal, if given, is sent
// instead of waiting for the tool to finish by itself, as soon as the tool catches it and reached(pid)
// holds (by default: it sleeps in a system call, waiting for something).
inline Result RunCli(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "",
                     bool keepOpen = false, int signal = 0, const std::function<bool(pid_t)>& reached = {}) {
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
    // Delivered now, not when an event loop next runs: a signal below must find the input read.
    if (!input.empty()) p.waitForBytesWritten(10000);
    if (!keepOpen) p.closeWriteChannel();
    if (signal != 0) {
        const auto pid = static_cast<pid_t>(p.processId());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto there = [&] { return Catches(pid, signal) && (reached ? reached(pid) : BlockedIn(pid) >= 0); };
        while (!there() && std::chrono::steady_clock::now() < until)
            QThread::msleep(2);
        if (!there()) ADD_FAILURE() << "the tool never reached the point to signal";
        ::kill(pid, signal);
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
