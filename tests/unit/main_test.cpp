// The console's escape-sequence decoder and key timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirmwareTest.h"
#include "Tarvik.h"
#include "main.h"

namespace {

class ConsoleKeysTest : public FirmwareTest {
protected:
    // The time is when VQInkey handed the code over, not when its bytes arrived, so it includes
    // any wait inside the decoder.
    struct Key {
        int code;
        sim::Time at;
    };
    // Types bytes and reads n keys with VQInkey (idling while none is ready).
    std::vector<Key> Keys(const std::string &typed, size_t n) {
        Type(typed);
        std::vector<Key> keys;
        // The deadline is in simulated time: if the decoder yields too few keys, the caller gets a
        // short vector after one virtual second and its comparison fails.
        sim::Time limit = sim::Now() + sim::kSecond;
        while (keys.size() < n && sim::Now() < limit) {
            int c = VQInkey();
            if (c == -1) {
                // Idling lets the virtual clock move on to the next event, such as the arrival of
                // the next typed byte.
                BoardIdle(BOARD_WAIT_INPUT);
            } else {
                keys.push_back({c, sim::Now()});
            }
        }
        return keys;
    }
    std::vector<int> Codes(const std::string &typed, size_t n) {
        std::vector<int> codes;
        for (const Key &k : Keys(typed, n)) codes.push_back(k.code);
        return codes;
    }
};

TEST_F(ConsoleKeysTest, SequencesBecomeKeyCodes) {
    struct Case {
        const char *typed;
        int code;
    } cases[] = {
        {"\x1b[A", KEY_UP},        {"\x1b[B", KEY_DOWN},      {"\x1b[C", KEY_RIGHT},
        {"\x1b[D", KEY_LEFT},      {"\x1b[1~", KEY_HOME},     {"\x1b[2~", KEY_INSERT},
        {"\x1b[3~", KEY_DEL},      {"\x1b[4~", KEY_END},      {"\x1b[5~", KEY_PAGEUP},
        {"\x1b[6~", KEY_PAGEDOWN}, {"\x1b[11~", KEY_F1},      {"\x1b[15~", KEY_F5},
        {"\x1b[17~", KEY_F6},      {"\x1b[19~", KEY_F8},      {"\x1b[20~", KEY_F9},
        {"\x1b[21~", KEY_F10},     {"\x1b[23~", KEY_F11},     {"\x1b[24~", KEY_F12},
        {"\x1b[25~", KEY_SHIFT_F3}, {"x", 'x'},               {"\x7f", 127},
    };
    // Reading one key is enough to tell the outcomes apart, because a sequence that is not decoded
    // comes back starting with 27.
    for (const Case &c : cases) {
        SCOPED_TRACE(Escaped(c.typed));
        EXPECT_EQ(Codes(c.typed, 1), std::vector<int>{c.code});
    }
    // The table compares against the constants by name and would still pass if they were
    // renumbered, so two of the values are pinned here.
    EXPECT_EQ(149, KEY_F5);
    EXPECT_EQ(179, KEY_SHIFT_F3);
}

TEST_F(ConsoleKeysTest, UnrecognisedSequencesComeBackByteByByte) {
    // 22~ falls between F10 (21~) and F11 (23~) but has no key, so all five bytes must come back
    // in order.
    EXPECT_EQ(Codes("\x1b[22~", 5), (std::vector<int>{27, '[', '2', '2', '~'}));
    EXPECT_EQ(Codes("\x1b[7~", 4), (std::vector<int>{27, '[', '7', '~'}));
    // This one fails only at its last byte, after a prefix that could still become a function key,
    // so the decoder has to give back everything it held.
    EXPECT_EQ(Codes("\x1b[12x", 5), (std::vector<int>{27, '[', '1', '2', 'x'}));
    EXPECT_EQ(Codes("\x1bx", 2), (std::vector<int>{27, 'x'}));
}

TEST_F(ConsoleKeysTest, ALoneEscapeIsReturnedAfterThirtyMilliseconds) {
    Type("\x1b");
    // The ESC arrives one frame after typing starts; the decoder gives up on a follower
    // once its key timer passes 29 ms.
    std::vector<Key> keys = Keys("", 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].code, 27);
    EXPECT_GE(keys[0].at, 29 * sim::kMillisecond);
    EXPECT_LE(keys[0].at - 0, sim::Now());
    // The second round measures from just before the byte is typed, so the 29 to 32 ms window also
    // covers the time the byte takes to arrive.
    sim::Time start = sim::Now();
    std::vector<Key> again = Keys("\x1b", 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GE(again[0].at - start, 29 * sim::kMillisecond);
    EXPECT_LE(again[0].at - start, 32 * sim::kMillisecond);
}

TEST_F(ConsoleKeysTest, VQgetcharFoldsLineEnds) {
    EXPECT_EQ(Codes("a\r\n", 3), (std::vector<int>{'a', '\r', '\n'}));  // VQInkey passes them on
    Type("\r\n\n");
    std::vector<int> got;
    for (int i = 0; i < 2; i++) got.push_back(VQgetchar());
    EXPECT_EQ(got, (std::vector<int>{'\r', '\r'}));  // CR LF is one CR; the lone LF is another
}

}  // namespace
