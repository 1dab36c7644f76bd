/*
 * Runs a session script against the simulated board. ParseScript() turns the file into directives
 * and checks their arguments up front, so Continue() can parse them again without looking at the
 * result. Continue() carries out directives until one has to wait, then returns; a scheduler event
 * (wait, expectquiet) or Output() (awaited text or bytes) resumes it. Both kinds of expect work on
 * seen_, the output no match has consumed yet, and give up after ten virtual seconds. The process
 * ends here too: status 0 past the last directive, 1 on a failed expectation, 2 on a malformed
 * script.
 */
#include "Script.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and stays as it is.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            int v = 0, n = 0;
            // At most two hex digits are taken, so \x414 is the byte 0x41 followed by the
            // character 4. The OR with 0x20 folds upper case to lower: B gives 'b' - 'a' + 10 =
            // 11.
            while (n < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                char h = text[++i];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
                n++;
            }
            out += static_cast<char>(v);
            break;
        }
        default:
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

bool ParsePinArgs(const std::string &verb, const std::string &text, PinArgs *args, std::string *error) {
    std::istringstream words(text);
    std::string pin, extra, value;
    words >> pin >> args->what;
    char *end = nullptr;
    long n = std::strtol(pin.c_str(), &end, 10);
    // *end is nonzero when anything follows the digits, so 12x is refused, as is 0.
    if (pin.empty() || *end || n < 1 || n > sim::Nets::kPins) {
        *error = verb + " needs a pin number 1 to 64";
        return false;
    }
    args->pin = static_cast<int>(n);
    const std::string &w = args->what;
    bool valued = w == "volts" || (verb == "pin" && w == "square");
    bool known = w == "high" || w == "low" || valued || (verb == "pin" && w == "float");
    if (!known) {
        *error = verb == "pin" ? "pin N takes high, low, float, volts V or square HZ"
                               : "expectpin N takes high, low or volts V";
        return false;
    }
    if (valued) {
        words >> value;
        args->value = std::strtod(value.c_str(), &end);
        // strtod() also reads inf and nan, which isfinite() turns away. Zero hertz is allowed,
        // since it stops the wave.
        if (value.empty() || *end || !std::isfinite(args->value) || (w == "square" && args->value < 0)) {
            *error = verb + " N " + w + (w == "square" ? " needs a frequency in hertz" : " needs a voltage");
            return false;
        }
    }
    if (words >> extra) {
        *error = verb + ": unexpected '" + extra + "'";
        return false;
    }
    return true;
}

// Splits the text at the first space into block numbers and data. 254..257 gives first 254 and
// count 4, sent as 254, 255, 0 and 1; 5*3 gives first 5 and count 3 with sequence left false. A
// plain number sets neither count nor sequence, so *args has to be a fresh BlockArgs with its
// defaults.
bool ParseBlockArgs(const std::string &verb, const std::string &text, BlockArgs *args,
                    std::string *error) {
    size_t space = text.find(' ');
    std::string numbers = text.substr(0, space);
    args->data = space == std::string::npos ? "" : Unescape(text.substr(space + 1));
    auto number = [](const std::string &digits, int max, int *value) {
        char *end = nullptr;
        long n = std::strtol(digits.c_str(), &end, 10);
        // strtol() would accept leading blanks and a sign; asking for a digit first rules both
        // out.
        if (digits.empty() || *end || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
            n < 0 || n > max) {
            return false;
        }
        *value = static_cast<int>(n);
        return true;
    };
    size_t star = numbers.find('*'), dots = numbers.find("..");
    bool ok;
    if (star != std::string::npos) {
        ok = number(numbers.substr(0, star), 255, &args->first) &&
             number(numbers.substr(star + 1), 100000, &args->count) && args->count > 0;
    } else if (dots != std::string::npos) {
        int last = 0;
        // The end may lie above 255 because XmodemBlock() takes numbers modulo 256; it may not lie
        // below the start.
        ok = number(numbers.substr(0, dots), 255, &args->first) &&
             number(numbers.substr(dots + 2), 100000, &last) && last >= args->first;
        args->count = last - args->first + 1;
        args->sequence = true;
    } else {
        ok = number(numbers, 255, &args->first);
    }
    if (!ok) {
        *error = verb + " needs a block number 0 to 255, B*K or B..E";
        return false;
    }
    // Counted after unescaping. This limit is what lets XmodemBlock() resize the data to 128 bytes
    // without cutting any off.
    if (args->data.size() > 128) {
        *error = verb + ": a block holds at most 128 bytes";
        return false;
    }
    return true;
}

// Gives 132 bytes: SOH, the number, its complement, 128 data bytes and their sum modulo 256. Block
// 1 with the data A and pad 0x1A starts 01 01 FE; its sum is 65 + 127 * 26 = 3367, so the last
// byte is 0x27. A sumError of 1 makes that 0x28.
std::string XmodemBlock(int number, const std::string &data, char pad, int sumError) {
    std::string block = {'\x01', static_cast<char>(number & 0xFF),
                         static_cast<char>(~number & 0xFF)};
    std::string body = data;
    body.resize(128, pad);
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    return block + body + static_cast<char>((sum + static_cast<unsigned>(sumError)) & 0xFF);
}

namespace {

// Bytes as text with escapes, for a failure message.
std::string Visible(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= ' ' && b <= '~') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::vector<Directive> ParseScript(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "tarvik: cannot read the script %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<Directive> out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t space = line.find(' ', start);
        Directive d;
        d.verb = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        // Just one space is skipped: further ones belong to the text, so send can type leading
        // blanks.
        d.text = space == std::string::npos ? "" : line.substr(space + 1);
        d.line = number;
        bool block = d.verb == "sendblock" || d.verb == "sendbadsum" || d.verb == "expectblock";
        if (d.verb != "send" && d.verb != "wait" && d.verb != "expect" && d.verb != "pin" &&
            d.verb != "expectpin" && d.verb != "expectbytes" && d.verb != "expectquiet" && !block) {
            std::fprintf(stderr, "tarvik: %s:%d: unknown directive '%s'\n", path.c_str(), number, d.verb.c_str());
            std::exit(2);
        }
        if ((d.verb == "wait" || d.verb == "expectquiet") &&
            (d.text.empty() || d.text.find_first_not_of("0123456789") != std::string::npos)) {
            std::fprintf(stderr, "tarvik: %s:%d: %s takes milliseconds\n", path.c_str(), number,
                         d.verb.c_str());
            std::exit(2);
        }
        // Parsed here only to report an error with its line number; the results are dropped and
        // Continue() parses again.
        PinArgs args;
        std::string error;
        BlockArgs blockArgs;
        if (((d.verb == "pin" || d.verb == "expectpin") &&
             !ParsePinArgs(d.verb, d.text, &args, &error)) ||
            (block && !ParseBlockArgs(d.verb, d.text, &blockArgs, &error))) {
            std::fprintf(stderr, "tarvik: %s:%d: %s\n", path.c_str(), number, error.c_str());
            std::exit(2);
        }
        out.push_back(d);
    }
    return out;
}

Script::Script(std::vector<Directive> directives, Console &console, std::string name)
    : directives_(std::move(directives)), console_(console), name_(std::move(name)) {}

void Script::Start() { Continue(); }

void Script::Fail(const std::string &why) {
    std::fflush(stdout);
    std::fprintf(stderr, "\ntarvik: %s: %s\n--- output since the last expect ---\n%s\n---\n", name_.c_str(),
                 why.c_str(), seen_.c_str());
    std::exit(1);
}

// Compares once seen_ holds as many bytes as exact_, and not before, so a difference is reported
// only when all of them have come. On a match those bytes are consumed, and any that follow stay
// for the next expect.
bool Script::ExactSeen() {
    if (seen_.size() < exact_.size()) return false;
    if (seen_.compare(0, exact_.size(), exact_) != 0) {
        Fail("line " + std::to_string(exactLine_) + ": expected exactly\n  " + Visible(exact_) +
             "\nbut got\n  " + Visible(seen_.substr(0, exact_.size())));
    }
    seen_.erase(0, exact_.size());
    expectingExact_ = false;
    return true;
}

// Continue() is called from inside this, so the very byte that completes a match sets off the next
// directives. With no expect under way the byte is only kept in seen_.
void Script::Output(uint8_t byte) {
    seen_ += static_cast<char>(byte);
    if (expectingExact_) {
        if (ExactSeen()) Continue();
    } else if (expecting_) {
        size_t at = seen_.find(expected_);
        if (at != std::string::npos) {
            seen_.erase(0, at + expected_.size());
            expecting_ = false;
            Continue();
        }
    }
}

void Script::DrivePin(const PinArgs &args) {
    // One Source per pin is kept and set anew, so a later pin directive replaces the earlier drive
    // instead of adding a second driver to the net.
    std::unique_ptr<sim::Source> &source = pins_[args.pin];
    if (!source) source = std::make_unique<sim::Source>(sim::TheMcu().nets[args.pin], "the script");
    if (args.what == "high") source->Set(sim::Drive::High());
    else if (args.what == "low") source->Set(sim::Drive::Low());
    else if (args.what == "float") source->Set(sim::Drive::None());
    else if (args.what == "volts") source->Set(sim::Drive::Volts(args.value));
    else source->Square(args.value);
}

void Script::ExpectPin(const Directive &d, const PinArgs &args) {
    const sim::Net &net = sim::TheMcu().nets[args.pin];
    char found[64];
    bool ok;
    if (args.what == "volts") {
        double volts = net.Volts();
        // The extra 1e-9 absorbs rounding: 1.66 - 1.65 comes out slightly above 0.01 in floating
        // point.
        ok = std::fabs(volts - args.value) <= 0.01 + 1e-9;
        std::snprintf(found, sizeof found, "is at %.3f V", volts);
    } else {
        ok = net.Level() == (args.what == "high");
        std::snprintf(found, sizeof found, "is %s", net.Level() ? "high" : "low");
    }
    if (!ok) {
        Fail("line " + std::to_string(d.line) + ": expectpin " + d.text + ": " + net.Name() + " " + found);
    }
}

// next_ moves on before a directive runs, so after a return from here it already points at the one
// to resume with. An expect that seen_ satisfies at once goes straight on to the next directive.
void Script::Continue() {
    sim::Mcu &mcu = sim::TheMcu();
    while (next_ < directives_.size()) {
        const Directive &d = directives_[next_++];
        if (d.verb == "send") {
            console_.Type(Unescape(d.text));
        } else if (d.verb == "pin" || d.verb == "expectpin") {
            PinArgs args;
            std::string error;
            ParsePinArgs(d.verb, d.text, &args, &error);  // checked when the script was read
            if (d.verb == "pin") DrivePin(args);
            else ExpectPin(d, args);
        } else if (d.verb == "sendblock" || d.verb == "sendbadsum") {
            BlockArgs args;
            std::string error;
            ParseBlockArgs(d.verb, d.text, &args, &error);  // checked when the script was read
            for (int i = 0; i < args.count; i++) {
                int number = args.first + (args.sequence ? i : 0);
                console_.Type(
                    XmodemBlock(number, args.data, '\x1a', d.verb == "sendbadsum" ? 1 : 0));
            }
        } else if (d.verb == "expectbytes" || d.verb == "expectblock") {
            if (d.verb == "expectbytes") {
                exact_ = Unescape(d.text);
            } else {
                BlockArgs args;
                std::string error;
                ParseBlockArgs(d.verb, d.text, &args, &error);
                exact_.clear();
                for (int i = 0; i < args.count; i++) {
                    exact_ += XmodemBlock(args.first + (args.sequence ? i : 0), args.data, '\0');
                }
            }
            exactLine_ = d.line;
            expectingExact_ = true;
            if (ExactSeen()) continue;
            // Timers are not cancelled; the serial tells them apart. If expect 1 is met after 2
            // seconds and expect 2 is waiting when the first timer fires at 10, that timer finds
            // serial 2 and does nothing.
            uint64_t serial = ++expectSerial_;
            mcu.sched.After(10 * sim::kSecond, [this, serial](sim::Time) {
                if (expectingExact_ && expectSerial_ == serial) {
                    Fail("line " + std::to_string(exactLine_) + ": " +
                         std::to_string(exact_.size()) +
                         " bytes did not come within 10 virtual seconds");
                }
            });
            return;
        } else if (d.verb == "expectquiet") {
            // Nothing is being expected meanwhile, so seen_ can only grow and its size alone shows
            // whether a byte came. Output from before the directive is not counted.
            size_t before = seen_.size();
            int line = d.line;
            mcu.sched.After(
                std::stoull(d.text) * sim::kMillisecond, [this, before, line](sim::Time) {
                    if (seen_.size() != before) {
                        Fail("line " + std::to_string(line) + ": expected silence but got " +
                             Visible(seen_.substr(before)));
                    }
                    Continue();
                });
            return;
        } else if (d.verb == "wait") {
            mcu.sched.After(std::stoull(d.text) * sim::kMillisecond, [this](sim::Time) { Continue(); });
            return;
        } else if (d.verb == "expect") {
            expected_ = Unescape(d.text);
            size_t at = seen_.find(expected_);
            if (at != std::string::npos) {
                seen_.erase(0, at + expected_.size());
                continue;
            }
            expecting_ = true;
            uint64_t serial = ++expectSerial_;
            int line = d.line;
            mcu.sched.After(10 * sim::kSecond, [this, serial, line](sim::Time) {
                if (expecting_ && expectSerial_ == serial) {
                    // next_ has not moved while the expect waits, so next_ - 1 is still this
                    // directive.
                    Fail("line " + std::to_string(line) + ": '" + directives_[next_ - 1].text +
                         "' did not appear within 10 virtual seconds");
                }
            });
            return;
        }
    }
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace host
