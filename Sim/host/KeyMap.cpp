#include "KeyMap.h"

#include <cstdlib>

namespace host {

namespace {

constexpr char ESC = '\x1b';
constexpr size_t kLongestSequence = 32;  // a longer "sequence" is passed on as it is

const char *const kFunctionKeys[] = {"\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~"};
const char *const kShiftF3 = "\x1b[25~";
const char *const kHome = "\x1b[1~";
const char *const kEnd = "\x1b[4~";

// The board's sequence for a key named by its final byte (and its modifier, 1 when
// none): cursor keys, Home, End and F1 to F4. Null for other finals.
const char *KeyByFinal(char final, int modifier) {
    switch (final) {
        case 'A': return "\x1b[A";
        case 'B': return "\x1b[B";
        case 'C': return "\x1b[C";
        case 'D': return "\x1b[D";
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'P': return kFunctionKeys[0];
        case 'Q': return kFunctionKeys[1];
        case 'R': return modifier == 2 ? kShiftF3 : kFunctionKeys[2];
        case 'S': return kFunctionKeys[3];
        default: return nullptr;
    }
}

// The parameters of a CSI or SS3 sequence: "n" or "n;m" (m the modifier).
void Parameters(const std::string &params, int *first, int *modifier) {
    *first = std::atoi(params.c_str());
    size_t semi = params.find(';');
    *modifier = semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1);
}

}  // namespace

void KeyMap::Feed(const std::string &in, std::string *out) {
    held_ += in;
    while (!held_.empty()) {
        if (held_[0] != ESC) {
            *out += held_[0] == '\x7f' ? '\b' : held_[0];
            held_.erase(0, 1);
            continue;
        }
        size_t used = Translate(out);
        if (used == 0) return;
        held_.erase(0, used);
    }
}

void KeyMap::Flush(std::string *out) {
    *out += held_;
    held_.clear();
}

size_t KeyMap::Translate(std::string *out) const {
    const std::string &h = held_;
    if (h.size() < 2) return 0;
    if (h[1] != '[' && h[1] != 'O') {
        *out += ESC;  // ESC and a key of its own (Alt-x, or ESC pressed twice)
        return 1;
    }
    if (h.size() < 3) return 0;
    if (h[1] == '[' && h[2] == '[') {
        // The Linux console's F1 to F5.
        if (h.size() < 4) return 0;
        if (h[3] >= 'A' && h[3] <= 'E') {
            *out += kFunctionKeys[h[3] - 'A'];
        } else {
            *out += h.substr(0, 4);
        }
        return 4;
    }
    // ESC [ or ESC O, parameter bytes, a final byte.
    size_t end = 2;
    while (end < h.size() && h[end] >= 0x30 && h[end] <= 0x3f) end++;
    if (end == h.size()) {
        if (end < kLongestSequence) return 0;
        *out += h;
        return h.size();
    }
    char final = h[end];
    std::string params = h.substr(2, end - 2);
    std::string sequence = h.substr(0, end + 1);
    int first, modifier;
    Parameters(params, &first, &modifier);
    const char *key = nullptr;
    if (h[1] == 'O' && final == 'M') {
        key = "\r";
    } else if (final == '~' && h[1] == '[') {
        if (first == 7) {
            key = kHome;
        } else if (first == 8) {
            key = kEnd;
        } else if (first == 13 && modifier == 2) {
            key = kShiftF3;
        } else if (first > 0 && modifier != 1) {
            sequence = "\x1b[" + std::to_string(first) + "~";  // the key without its modifier
        }
    } else if (h[1] == 'O') {
        // SS3 carries the modifier alone: ESC O 2 R.
        key = KeyByFinal(final, params.empty() ? 1 : first);
    } else if (params.empty()) {
        // ESC [ A .. D are the board's already; ESC [ P .. S are no keys.
        if (final == 'H' || final == 'F') key = KeyByFinal(final, 1);
    } else if (first == 1 && params.find(';') != std::string::npos) {
        // A modified key: ESC [ 1 ; m final. (A cursor position report, ESC [ r ; c R,
        // has a row in place of the 1 and passes unchanged.)
        key = KeyByFinal(final, modifier);
    }
    *out += key ? std::string(key) : sequence;
    return end + 1;
}

}  // namespace host
