#include "Script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace host {

std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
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
        d.text = space == std::string::npos ? "" : line.substr(space + 1);
        d.line = number;
        if (d.verb != "send" && d.verb != "wait" && d.verb != "expect") {
            std::fprintf(stderr, "tarvik: %s:%d: unknown directive '%s'\n", path.c_str(), number, d.verb.c_str());
            std::exit(2);
        }
        if (d.verb == "wait" && d.text.find_first_not_of("0123456789") != std::string::npos) {
            std::fprintf(stderr, "tarvik: %s:%d: wait takes milliseconds\n", path.c_str(), number);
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

void Script::Output(uint8_t byte) {
    seen_ += static_cast<char>(byte);
    if (expecting_) {
        size_t at = seen_.find(expected_);
        if (at != std::string::npos) {
            seen_.erase(0, at + expected_.size());
            expecting_ = false;
            Continue();
        }
    }
}

void Script::Continue() {
    sim::Mcu &mcu = sim::TheMcu();
    while (next_ < directives_.size()) {
        const Directive &d = directives_[next_++];
        if (d.verb == "send") {
            console_.Type(Unescape(d.text));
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
