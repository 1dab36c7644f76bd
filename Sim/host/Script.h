// A session script: directives run in virtual time against the board.
//   send TEXT     type TEXT at the console (C escapes: \r \n \t \e \xNN \\)
//   wait MS       let MS virtual milliseconds pass
//   expect TEXT   run until the output since the last expect contains TEXT; fail
//                 (exit 1) if it has not appeared within 10 virtual seconds
//   pin N high|low     drive physical pin N (1..64) from outside, as a strong output
//   pin N float        release it
//   pin N volts V      hold it at V volts (an analog source)
//   pin N square HZ    a 50 % square wave of HZ hertz from now on, high half first;
//                      square 0 stops it and releases the pin
//   expectpin N high|low   fail (exit 1) unless pin N's resolved level is that
//   expectpin N volts V    fail unless pin N is at V volts, within 0.01 V
//   expectbytes TEXT   run until the output since the last expect holds as many bytes
//                      as TEXT; fail unless it begins with exactly TEXT (NULs included)
//   sendblock N TEXT   type an XMODEM block: SOH, N, 255 - N, TEXT padded to 128
//                      bytes with 0x1A, and the sum of those 128 bytes. N may be
//                      B*K (K copies of block B) or B..E (blocks B to E, numbered
//                      modulo 256), all with the same TEXT
//   sendbadsum N TEXT  the same with a checksum one too high
//   expectblock N TEXT expectbytes of the blocks the board sends: as sendblock but
//                      padded with zero bytes
//   expectquiet MS     fail unless the board sends nothing for the next MS virtual
//                      milliseconds
//   # ...         a comment
// The outside driver of a pin is one more driver on its net: driving a pin against the
// board's own output is a short, reported as such. A directive that falls on the very
// instant of a square wave's edge sees the level before the edge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "Net.h"

namespace host {

struct Directive {
    std::string verb;
    std::string text;
    int line = 0;
};

// Parses a script; exits with status 2 and a message on a malformed line.
std::vector<Directive> ParseScript(const std::string &path);
// Turns the C escapes of a directive's text into bytes.
std::string Unescape(const std::string &text);

// The arguments of a pin or expectpin directive: "N high", "N volts 1.65", ...
struct PinArgs {
    int pin = 0;
    std::string what;  // high, low, float, volts or square
    double value = 0;  // volts or hertz
};
// Parses them for `verb`; false with the reason when they are malformed.
bool ParsePinArgs(const std::string &verb, const std::string &text, PinArgs *args, std::string *error);

// The arguments of sendblock, sendbadsum and expectblock: blocks first, first + 1, ...
// (numbered modulo 256), or one block `count` times.
struct BlockArgs {
    int first = 0;
    int count = 1;
    bool sequence = false;  // B..E: the numbers go up
    std::string data;       // the unescaped TEXT, at most 128 bytes
};
bool ParseBlockArgs(const std::string &verb, const std::string &text, BlockArgs *args, std::string *error);
// Block `number` with `data` padded by `pad`; the checksum is off by `sumError`.
std::string XmodemBlock(int number, const std::string &data, char pad, int sumError = 0);

class Script {
public:
    Script(std::vector<Directive> directives, Console &console, std::string name);
    // Starts running the directives (at the current virtual time).
    void Start();
    // Every byte of console output.
    void Output(uint8_t byte);

private:
    void Continue();
    void DrivePin(const PinArgs &args);
    void ExpectPin(const Directive &d, const PinArgs &args);
    [[noreturn]] void Fail(const std::string &why);
    bool ExactSeen();  // expectbytes: true once met; fails on a difference
    std::vector<Directive> directives_;
    Console &console_;
    std::string name_;
    size_t next_ = 0;
    bool expecting_ = false;
    std::string expected_;
    std::string seen_;   // output since the last expect matched
    uint64_t expectSerial_ = 0;
    bool expectingExact_ = false;  // expectbytes or expectblock: exact_ must come next
    std::string exact_;
    int exactLine_ = 0;
    std::unique_ptr<sim::Source> pins_[sim::Nets::kPins + 1];  // the outside driver of each pin
};

}  // namespace host
