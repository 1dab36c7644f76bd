/*
 * Switches standard input to raw mode and puts the saved settings back at exit or on a fatal
 * signal, with raw telling whether there is anything to restore.
 */
#include "Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace host {

namespace {

struct termios saved;
volatile sig_atomic_t raw = 0;

void OnSignal(int sig) {
    TerminalRestore();
    // With the default action back in place, raising the signal again ends the process as it would
    // have without the handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void TerminalRestore() {
    if (raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        raw = 0;
    }
}

void TerminalRaw() {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    struct termios t = saved;
    cfmakeraw(&t);
    t.c_oflag |= OPOST | ONLCR;
    t.c_oflag &= ~ONLCR;  // the board sends its own CR LF
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    raw = 1;
    std::atexit(TerminalRestore);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) signal(sig, OnSignal);
}

}  // namespace host
