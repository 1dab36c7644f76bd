// The user's terminal in interactive use: raw mode, restored on every way out.
#pragma once

namespace host {

// Puts standard input in raw mode (keys reach the board as typed; Ctrl-C is byte 3).
void TerminalRaw();
// Restores the terminal as it was; safe to call more than once and from a signal.
void TerminalRestore();

}  // namespace host
