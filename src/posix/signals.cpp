#include "posix/signals.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace quillmark {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_caught = 0;

volatile sig_atomic_t g_terminalFd = -1;
::termios g_terminal{};
volatile sig_atomic_t g_quietActive = 0;
::termios g_quiet{};

// Path of the named temporary file to remove; set before the handler can run, cleared after.
char g_temporary[4096];
volatile sig_atomic_t g_temporaryActive = 0;

void RestoreTerminal() {
    const int fd = g_terminalFd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_terminal);
}

// Ctrl+Z at a prompt: the terminal as it was before the prompt, then the stop itself.
void OnStop(int) {
    const int saved = errno;
    RestoreTerminal();
    ::raise(SIGSTOP);
    errno = saved;
}

// Continued (fg): the prompt's settings again, so that what is typed next is not echoed.
void OnContinue(int) {
    const int saved = errno;
    const int fd = g_terminalFd;
    if (fd >= 0 && g_quietActive) ::tcsetattr(fd, TCSANOW, &g_quiet);
    errno = saved;
}

void OnCancelSignal(int sig) {
    g_caught = sig;
    RestoreTerminal();
}

void OnSignalWithTemporary(int sig) {
    if (g_temporaryActive) ::unlink(g_temporary);
    RestoreTerminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void InstallCancelSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnCancelSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking read returns EINTR
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

int CancelSignal() {
    return g_caught;
}

void ResetCancelSignal() {
    g_caught = 0;
}

void RememberTerminal(int fd, const ::termios* settings, const ::termios* quiet) {
    static struct sigaction oldStop {
    }, oldContinue{};
    static bool installed = false;
    g_terminalFd = -1;
    g_quietActive = 0;
    if (installed) {
        ::sigaction(SIGTSTP, &oldStop, nullptr);
        ::sigaction(SIGCONT, &oldContinue, nullptr);
        installed = false;
    }
    if (fd < 0 || !settings) return;
    g_terminal = *settings;
    if (quiet) {
        g_quiet = *quiet;
        g_quietActive = 1;
    }
    g_terminalFd = fd;
    if (quiet) {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // the prompt's read returns EINTR and reads on
        sa.sa_handler = OnStop;
        ::sigaction(SIGTSTP, &sa, &oldStop);
        sa.sa_handler = OnContinue;
        ::sigaction(SIGCONT, &sa, &oldContinue);
        installed = true;
    }
}

CancelSignalsBlocked::CancelSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

CancelSignalsBlocked::~CancelSignalsBlocked() {
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

TemporaryFileGuard::TemporaryFileGuard(const char* path) {
    std::strncpy(g_temporary, path, sizeof g_temporary - 1);
    g_temporary[sizeof g_temporary - 1] = '\0';
    g_temporaryActive = 1;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], nullptr, &old_[i]);
        // Our own cancel handler lets the write notice the signal and clean up itself.
        if (old_[i].sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignalWithTemporary;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kSignals[i], &sa, nullptr);
        replaced_[i] = true;
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    for (int i = 0; i < 3; ++i)
        if (replaced_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_temporaryActive = 0;
}

} // namespace quillmark
