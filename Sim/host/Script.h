// A session script: directives run in virtual time against the board.
//   send TEXT     type TEXT at the console (C escapes: \r \n \t \e \xNN \\)
//   wait MS       let MS virtual milliseconds pass
//   expect TEXT   run until the output since the last expect contains TEXT; fail
//                 (exit 1) if it has not appeared within 10 virtual seconds
//   # ...         a comment
#pragma once

#include <string>
#include <vector>

#include "Console.h"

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

class Script {
public:
    Script(std::vector<Directive> directives, Console &console, std::string name);
    // Starts running the directives (at the current virtual time).
    void Start();
    // Every byte of console output.
    void Output(uint8_t byte);

private:
    void Continue();
    [[noreturn]] void Fail(const std::string &why);
    std::vector<Directive> directives_;
    Console &console_;
    std::string name_;
    size_t next_ = 0;
    bool expecting_ = false;
    std::string expected_;
    std::string seen_;   // output since the last expect matched
    uint64_t expectSerial_ = 0;
};

}  // namespace host
