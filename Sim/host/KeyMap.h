// The keyboard of the user's terminal as the board's VT100 terminal: common Linux
// terminals (xterm, GNOME Terminal, tmux, the Linux console) send other sequences than
// a VT100 for some keys, and the console decodes only the VT100 ones. KeyMap rewrites
// those into the sequences the board expects:
//   Backspace       DEL (0x7F)                                -> BS (0x08)
//   F1 to F4        ESC O P .. ESC O S, ESC [ [ A .. ESC [ [ D -> ESC [ 11 ~ .. ESC [ 14 ~
//   F5              ESC [ [ E                                 -> ESC [ 15 ~
//   Shift-F3        ESC [ 1 ; 2 R, ESC O 2 R, ESC [ 13 ; 2 ~   -> ESC [ 25 ~
//   Home, End       ESC [ H, ESC O H, ESC [ 7 ~ / ESC [ F, ESC O F, ESC [ 8 ~
//                                                             -> ESC [ 1 ~ / ESC [ 4 ~
//   cursor keys     ESC O A .. ESC O D                        -> ESC [ A .. ESC [ D
//   keypad Enter    ESC O M                                   -> CR
// Shift, Alt and Ctrl on these keys (ESC [ 1 ; 5 A, ESC [ 3 ; 5 ~, ...) are dropped.
// Everything else passes unchanged, unknown sequences included.
#pragma once

#include <string>

namespace host {

class KeyMap {
public:
    // Appends the translation of `in` to *out. The start of a sequence that may still
    // continue is held back until more bytes come (or Flush).
    void Feed(const std::string &in, std::string *out);
    // Whether bytes are held back.
    bool Pending() const { return !held_.empty(); }
    // Appends the held-back bytes as they are: the sequence never completed (a lone ESC).
    void Flush(std::string *out);

private:
    // The translation of the sequence at the start of held_, and its length; 0 when it
    // may still continue.
    size_t Translate(std::string *out) const;
    std::string held_;
};

}  // namespace host
