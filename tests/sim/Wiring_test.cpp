// The board's wiring file: fixed parts on the pins' nets, and the lines it refuses.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "SignalSupport.h"
#include "Wiring.h"

namespace {

using signaltest::SignalTest;

// Each test writes wiring text to a file in its own temporary directory, has sim::Wiring load it,
// then checks either the pins' nets or the exact error text. SetUp has to run first, because Load
// writes to the path built there and the expected errors begin with it. The wiring object lasts
// for the whole test, so parts stay on the nets until they are cleared or a later load fails.
class WiringTest : public SignalTest {
protected:
    void SetUp() override {
        SignalTest::SetUp();
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char dir[] = "/tmp/tarvik-wiring-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path_ = std::string(dir) + "/wiring";
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the file goes first; a test that never wrote
        // one just makes this call fail, which is ignored.
        std::remove(path_.c_str());
        rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
    bool Load(const std::string &text, std::string *error) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // Load reads it.
        std::ofstream(path_) << text;
        return wiring_.Load(path_, error);
    }
    std::string path_;
    sim::Wiring wiring_;
};

TEST_F(WiringTest, FixedPartsDriveTheirPins) {
    std::string error;
    ASSERT_TRUE(
        Load("# the board's pull-ups and a reference\n"
             "pullup pin=14\n"
             "pulldown pin=15 ohms=10000   # a weak one\n"
             "\n"
             "level pin=16 low\n"
             "level pin=26 high\r\n"
             "volts pin=8 1.65\n"
             "pullup pin=20 ohms=4700\n"
             "pulldown pin=20 ohms=4700\n",
             &error))
        << error;
    // Comment and blank lines add no part, while the two resistors on pin 20 count separately.
    EXPECT_EQ(wiring_.Size(), 7u);
    EXPECT_TRUE(Pin(14).Level() && !Pin(14).Floating());
    EXPECT_FALSE(Pin(15).Level());
    EXPECT_FALSE(Pin(16).Level());
    EXPECT_TRUE(Pin(26).Level());
    EXPECT_DOUBLE_EQ(Pin(8).Volts(), 1.65);
    EXPECT_NEAR(Pin(20).Volts(), 1.65, 1e-9);  // a divider of two equal resistors
    // The MCU's own pull-down loses to the wired 4.7k pull-up.
    Configure(GPIOA, GPIO_PIN_0, GPIO_MODE_INPUT, GPIO_PULLDOWN);
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOA, GPIO_PIN_0), GPIO_PIN_SET);
    // Taking the wiring away leaves the pins as the chip drives them.
    wiring_.Clear();
    // PA0 still has its internal pull-down, so pin 14 reads low, while pin 8 has nothing left
    // driving it.
    EXPECT_FALSE(Pin(14).Level());
    EXPECT_TRUE(Pin(8).Floating());
}

TEST_F(WiringTest, AMissingFileWiresNothing) {
    std::string error;
    EXPECT_TRUE(wiring_.Load(path_ + ".none", &error));
    EXPECT_EQ(wiring_.Size(), 0u);
}

TEST_F(WiringTest, ABadLineIsRefusedWithItsNumberAndNothingStaysWired) {
    struct Case {
        const char *line;
        // Only the tail of the message; the loop puts the path and line number before it.
        const char *reason;
    } cases[] = {
        {"frobnicator pin=3", "unknown part 'frobnicator'"},
        {"pullup", "pullup needs pin=N, a pin number 1 to 64"},
        {"pullup pin=65", "pullup needs pin=N, a pin number 1 to 64"},
        {"pullup pin=3x", "pullup needs pin=N, a pin number 1 to 64"},
        {"pullup pin=3 ohms=-10", "pullup: ohms must be a resistance above 0"},
        {"pulldown pin=3 colour=red",
         "pulldown: unknown setting 'colour' (pulldown pin=N [ohms=R])"},
        {"pullup pin=3 pin=4", "pullup: pin is given twice"},
        {"level pin=3", "level: expected level pin=N high|low"},
        {"level pin=3 middle", "level: expected level pin=N high|low"},
        {"volts pin=3 abc", "volts: 'abc' is not a voltage"},
        {"volts pin=3 1.0 2.0", "volts: expected volts pin=N V"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        // The bad line comes third, after a valid part and a comment, so the number shows that
        // comments are counted and the pull-up has to be undone.
        EXPECT_FALSE(Load(std::string("pullup pin=14\n# fine so far\n") + c.line + "\n", &error));
        EXPECT_EQ(error, path_ + ":3: " + c.reason);
        EXPECT_EQ(wiring_.Size(), 0u);
        EXPECT_TRUE(Pin(14).Floating());
    }
}

}  // namespace
