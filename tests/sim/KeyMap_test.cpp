// The terminal key translation of tarvik's terminal mode.
#include "KeyMap.h"

#include <gtest/gtest.h>

namespace {

// Feeds the whole input at once and then flushes, so a sequence left incomplete at the end, such
// as a lone ESC, still reaches the output. The map is new for each call, so no held bytes carry
// over.
std::string Translate(const std::string &in) {
    host::KeyMap map;
    std::string out;
    map.Feed(in, &out);
    map.Flush(&out);
    return out;
}

// Several terminals' spellings of one key must end in the one the board knows. Shift-F3 has a code
// of its own, 25, but other modifiers are dropped: Ctrl-F1 becomes plain F1 and Shift-PageDown
// plain PageDown.
TEST(KeyMap, TerminalKeysBecomeTheBoardsSequences) {
    struct {
        const char *key;
        std::string in, out;
    } cases[] = {
        {"Backspace", "\x7f", "\b"},
        {"xterm F1", "\x1bOP", "\x1b[11~"},
        {"xterm F2", "\x1bOQ", "\x1b[12~"},
        {"xterm F3", "\x1bOR", "\x1b[13~"},
        {"xterm F4", "\x1bOS", "\x1b[14~"},
        {"Linux console F1", "\x1b[[A", "\x1b[11~"},
        {"Linux console F5", "\x1b[[E", "\x1b[15~"},
        {"xterm Shift-F3", "\x1b[1;2R", "\x1b[25~"},
        {"old xterm Shift-F3", "\x1bO2R", "\x1b[25~"},
        {"Shift-F3 with a tilde", "\x1b[13;2~", "\x1b[25~"},
        {"xterm Home", "\x1b[H", "\x1b[1~"},
        {"xterm End", "\x1b[F", "\x1b[4~"},
        {"application Home", "\x1bOH", "\x1b[1~"},
        {"application End", "\x1bOF", "\x1b[4~"},
        {"rxvt Home", "\x1b[7~", "\x1b[1~"},
        {"rxvt End", "\x1b[8~", "\x1b[4~"},
        {"application cursor up", "\x1bOA", "\x1b[A"},
        {"application cursor left", "\x1bOD", "\x1b[D"},
        {"keypad Enter", "\x1bOM", "\r"},
        {"Ctrl-Up", "\x1b[1;5A", "\x1b[A"},
        {"Ctrl-F1", "\x1b[1;5P", "\x1b[11~"},
        {"Ctrl-Delete", "\x1b[3;5~", "\x1b[3~"},
        {"Shift-PageDown", "\x1b[6;2~", "\x1b[6~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Translate(c.in), c.out);
    }
}

TEST(KeyMap, TheBoardsOwnSequencesAndOtherBytesPassUnchanged) {
    // Beside the board's own keys and plain bytes, these are sequences the map has no translation
    // for. "\x1b[24;80R" ends in R as Shift-F3 does, so the parameters must be looked at as well
    // as the last letter.
    const char *same[] = {"\x1b[A",   "\x1b[D",   "\x1b[1~",     "\x1b[3~",   "\x1b[6~",
                          "\x1b[15~", "\x1b[25~", "\x1b[24~",    "abc\r\t\b", "\x03\x11\x1d",
                          "\x1b",     "\x1bx",    "\x1b[24;80R", "\x1b[Z",    "\x1bOz"};
    for (const char *s : same) {
        // PrintToString escapes the control bytes, which would otherwise act on the terminal that
        // shows a failure.
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        EXPECT_EQ(Translate(s), s);
    }
}

TEST(KeyMap, SequencesSplitAcrossReadsAreHeldUntilComplete) {
    host::KeyMap map;
    std::string out;
    map.Feed("a\x1b", &out);
    EXPECT_EQ(out, "a");
    EXPECT_TRUE(map.Pending());
    map.Feed("O", &out);
    EXPECT_TRUE(map.Pending());
    // P completes the held ESC O as F1 and b passes straight through, but the new sequence breaks
    // off after its first parameter and must not show in the output yet.
    map.Feed("Pb\x1b[1;", &out);
    EXPECT_EQ(out, "a\x1b[11~b");
    map.Feed("2Rc", &out);
    EXPECT_EQ(out, "a\x1b[11~b\x1b[25~c");
    EXPECT_FALSE(map.Pending());
    // A lone ESC key stays held until the caller gives up waiting for more.
    map.Feed("\x1b", &out);
    // Nothing in the bytes tells an ESC key from the start of a sequence, so only Flush() can end
    // the wait.
    EXPECT_TRUE(map.Pending());
    map.Flush(&out);
    EXPECT_EQ(out, "a\x1b[11~b\x1b[25~c\x1b");
    EXPECT_FALSE(map.Pending());
}

// The second ESC can't continue the first, so the first goes out alone and the second begins the
// F1 sequence.
TEST(KeyMap, EscapeTwiceIsTwoKeys) {
    EXPECT_EQ(Translate("\x1b\x1bOP"), "\x1b\x1b[11~");
}

}  // namespace
