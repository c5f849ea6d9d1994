// SIGINT, SIGTERM and SIGHUP end a run without harm: once caught, the operations stop at their next
// check and the file layer abandons a write before its result takes a file's place.
#pragma once

#include <csignal>
#include <termios.h>

namespace quillmark {

// Installs handlers that only record the signal (no restart of interrupted reads, so a prompt returns).
void InstallCancelSignals();
// The signal caught since InstallCancelSignals, or 0.
int CancelSignal();
// Forgets a caught signal (tests).
void ResetCancelSignal();

// Terminal settings that a handler puts back at once, so that no signal leaves the terminal without
// echo; fd < 0 forgets them. With quiet (the prompt's settings, echo off): Ctrl+Z gives the shell the
// terminal as it was, and the prompt's settings come back when the process is continued (fg), as
// sudo and ssh do.
void RememberTerminal(int fd, const ::termios* settings, const ::termios* quiet = nullptr);

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that the few system calls that put a
// finished file in place are never split; a signal caught meanwhile is delivered afterwards.
class CancelSignalsBlocked {
public:
    CancelSignalsBlocked();
    ~CancelSignalsBlocked();
    CancelSignalsBlocked(const CancelSignalsBlocked&) = delete;
    CancelSignalsBlocked& operator=(const CancelSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// While it lives, a named temporary file is removed if SIGINT, SIGTERM or SIGHUP would end the process
// (no handler of ours installed); the signal then ends the process as it would have.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const char* path);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

private:
    struct sigaction old_[3];
    bool replaced_[3] = {};
};

} // namespace quillmark
