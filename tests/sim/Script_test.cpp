// The pin directives of tarvik --script: driving pins from outside and checking their
// level or voltage against what the board's own drivers do. A script ends the program
// (0 when it runs to its end, 1 on a failed expectation, 2 on a malformed line), so
// each one runs in a child process.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Script.h"
#include "SignalSupport.h"

namespace {

using signaltest::SignalTest;
using ::testing::ExitedWithCode;

// Each test sets up the board in the parent, writes a script to a temporary file and runs it
// inside EXPECT_EXIT. The child starts with the parent's board state, and what the script does to
// the pins never comes back to the parent.
class ScriptTest : public SignalTest {
protected:
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
        SignalTest::TearDown();
    }
    const std::string &Write(const std::string &text) {
        // mkstemp() fills in the X's in place, so the name has to be a writable array. It also
        // creates the file; the descriptor is closed because the text is written by name.
        char name[] = "/tmp/tarvik-script-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
        std::ofstream(path_) << text;
        return path_;
    }
    // Runs a script against the board until it ends the process.
    static void Run(const std::string &path) {
        host::Console console(sim::TheMcu().usart2);
        host::Script script(host::ParseScript(path), console, "test.script");
        script.Start();
        // Has no way out of its own: the script ends the process from within an event.
        for (;;) sim::TheMcu().AdvanceToNextEvent();
    }
    std::string path_;
};

TEST_F(ScriptTest, PinLevelsAndVoltagesFromOutside) {
    // The voltage check has a tolerance: 1.2 V passes as 1.209, while a test below has it refused
    // as 1.211.
    Write(
        "pin 14 high\n"
        "expectpin 14 high\n"
        "expectpin 14 volts 3.3\n"
        "pin 14 volts 1.2\n"
        "expectpin 14 low\n"
        "expectpin 14 volts 1.209\n"
        "pin 14 low\n"
        "expectpin 14 volts 0\n"
        "pin 14 float\n"
        "# it floats, and floats high\n"
        "expectpin 14 high\n");
    EXPECT_EXIT(Run(path_), ExitedWithCode(0), "");
}

TEST_F(ScriptTest, TheBoardsOwnDriversCount) {
    Configure(GPIOB, GPIO_PIN_5, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);  // pin 57, latch low
    // With the pull-down a released pin reads low, unlike the floating pin in the test above.
    Configure(GPIOA, GPIO_PIN_0, GPIO_MODE_INPUT, GPIO_PULLDOWN);    // pin 14
    // 100 Hz has a period of 10 ms and starts high, so the checks at 2, 7 and 12 ms find it high,
    // low and high.
    Write(
        "expectpin 57 low\n"
        "pin 57 high\n"
        "# a short: the low drive wins\n"
        "expectpin 57 low\n"
        "pin 57 float\n"
        "expectpin 14 low\n"
        "pin 14 square 100\n"
        "wait 2\n"
        "expectpin 14 high\n"
        "wait 5\n"
        "expectpin 14 low\n"
        "wait 5\n"
        "expectpin 14 high\n"
        "pin 14 square 0\n"
        "# released to its pull-down\n"
        "expectpin 14 low\n");
    EXPECT_EXIT(Run(path_), ExitedWithCode(0), "");
}

TEST_F(ScriptTest, AFailedExpectationSaysWhatThePinWas) {
    Write("pin 14 high\nexpectpin 14 high\nexpectpin 14 low\n");
    // The expected text is a regular expression, so the parentheses around the port name are
    // escaped.
    EXPECT_EXIT(Run(path_), ExitedWithCode(1),
                "line 3: expectpin 14 low: pin 14 \\(PA0\\) is high");
    Write("pin 8 volts 1.2\nexpectpin 8 volts 1.211\n");
    EXPECT_EXIT(Run(path_), ExitedWithCode(1),
                "line 2: expectpin 8 volts 1.211: pin 8 \\(PC0\\) is at 1.200 V");
}

TEST_F(ScriptTest, MalformedPinDirectivesAreRefusedWhenTheScriptIsRead) {
    struct Case {
        const char *line, *reason;
    } cases[] = {
        {"pin 0 high", "pin needs a pin number 1 to 64"},
        {"pin 65 low", "pin needs a pin number 1 to 64"},
        {"expectpin x high", "expectpin needs a pin number 1 to 64"},
        {"pin 14 sideways", "pin N takes high, low, float, volts V or square HZ"},
        {"pin 14", "pin N takes high, low, float, volts V or square HZ"},
        {"expectpin 14 float", "expectpin N takes high, low or volts V"},
        {"pin 14 volts", "pin N volts needs a voltage"},
        {"pin 14 square -5", "pin N square needs a frequency in hertz"},
        {"expectpin 14 high now", "expectpin: unexpected 'now'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Write(std::string("send x\n") + c.line + "\n");
        // Only parses, without Run(), so the exit comes before any directive is carried out.
        EXPECT_EXIT(host::ParseScript(path_), ExitedWithCode(2), std::string(":2: ") + c.reason);
        // Write() picks a new name on each pass and path_ holds just the latest, so the file is
        // removed here.
        std::remove(path_.c_str());
    }
}

}  // namespace
