/*
 * Turns wiring text into parts that drive the board's pins. Load strips comments and blank lines
 * and passes the rest to Add, which splits a line into type, settings and plain words and looks
 * the type up in kPartTypes. The maker found there checks the whole line before it builds a part,
 * and returns null with the reason otherwise. The finished parts belong to parts_.
 */
#include "Wiring.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Mcu.h"
#include "W25Q.h"

namespace sim {

namespace {

// A fixed drive on one pin: a resistor, a tie to a supply rail, a voltage source.
class FixedDrive : public WiredPart {
public:
    // The pin indexes the nets directly, so it must already have passed PinSetting.
    FixedDrive(int pin, const std::string &who, Drive drive) : source_(TheMcu().nets[pin], who) {
        source_.Set(drive);
    }

private:
    Source source_;
};

// Returns false so that a bool function can report and return in one statement; the makers return
// a pointer and need their own return nullptr.
bool Fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

// Only the settings in `allowed` (space-separated), and exactly `words` plain words.
bool CheckShape(const WiringLine &l, const std::string &allowed, size_t words,
                const std::string &usage, std::string *error) {
    for (const auto &[key, value] : l.settings) {
        // The spaces around both strings make this match whole names only: " ohm " is not found in
        // " pin ohms ".
        if ((" " + allowed + " ").find(" " + key + " ") == std::string::npos) {
            return Fail(error, l.type + ": unknown setting '" + key + "' (" + usage + ")");
        }
    }
    if (l.words.size() != words) return Fail(error, l.type + ": expected " + usage);
    return true;
}

bool PinSetting(const WiringLine &l, int *pin, std::string *error) {
    auto it = l.settings.find("pin");
    char *end = nullptr;
    // A missing setting leaves end null, so the test below must look for that before it reads
    // *end. "12x" stops at the x and is refused.
    long n = it == l.settings.end() ? 0 : std::strtol(it->second.c_str(), &end, 10);
    if (it == l.settings.end() || it->second.empty() || *end || n < 1 || n > Nets::kPins) {
        return Fail(error, l.type + " needs pin=N, a pin number 1 to 64");
    }
    *pin = static_cast<int>(n);
    return true;
}

bool Number(const std::string &text, double *value) {
    char *end = nullptr;
    // strtod sets errno only on failure, so an old value must be cleared first. "1e999" then fails
    // by errno, while "inf" and "nan" parse and are caught by isfinite.
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && !*end && errno == 0 && std::isfinite(*value);
}

std::unique_ptr<WiredPart> MakePull(const WiringLine &l, std::string *error) {
    const std::string usage = l.type + " pin=N [ohms=R]";
    int pin;
    if (!CheckShape(l, "pin ohms", 0, usage, error) || !PinSetting(l, &pin, error)) return nullptr;
    double ohms = kExternalPullOhms;
    auto it = l.settings.find("ohms");
    if (it != l.settings.end() && (!Number(it->second, &ohms) || ohms <= 0)) {
        Fail(error, l.type + ": ohms must be a resistance above 0");
        return nullptr;
    }
    // Both pull types share this maker; only the type name tells them apart.
    bool up = l.type == "pullup";
    return std::make_unique<FixedDrive>(pin, "wired " + l.type,
                                        up ? Drive::PullUp(ohms) : Drive::PullDown(ohms));
}

std::unique_ptr<WiredPart> MakeLevel(const WiringLine &l, std::string *error) {
    int pin;
    if (!CheckShape(l, "pin", 1, "level pin=N high|low", error) || !PinSetting(l, &pin, error))
        return nullptr;
    // CheckShape has made sure of exactly one plain word, so words[0] exists.
    if (l.words[0] != "high" && l.words[0] != "low") {
        Fail(error, "level: expected level pin=N high|low");
        return nullptr;
    }
    return std::make_unique<FixedDrive>(pin, "wired level",
                                        l.words[0] == "high" ? Drive::High() : Drive::Low());
}

std::unique_ptr<WiredPart> MakeVolts(const WiringLine &l, std::string *error) {
    int pin;
    double volts;
    if (!CheckShape(l, "pin", 1, "volts pin=N V", error) || !PinSetting(l, &pin, error))
        return nullptr;
    // Every finite number passes, negative ones included.
    if (!Number(l.words[0], &volts)) {
        Fail(error, "volts: '" + l.words[0] + "' is not a voltage");
        return nullptr;
    }
    return std::make_unique<FixedDrive>(pin, "wired source", Drive::Volts(volts));
}

struct PartType {
    const char *name;
    std::unique_ptr<WiredPart> (*make)(const WiringLine &line, std::string *error);
};
constexpr PartType kPartTypes[] = {
    {"pullup", MakePull},
    {"pulldown", MakePull},
    {"level", MakeLevel},
    {"volts", MakeVolts},
    {"w25q", MakeW25QPart},
};

}  // namespace

bool Wiring::Add(const std::string &text, const std::string &boardDir, std::string *error) {
    WiringLine line;
    line.boardDir = boardDir;
    std::istringstream words(text);
    words >> line.type;
    std::getline(words >> std::ws, line.args);
    std::istringstream rest(line.args);
    std::string word;
    while (rest >> word) {
        // Splits at the first '=', so a value may hold further ones. "pullup pin=5 ohms=1e3" gives
        // the settings pin and ohms and no plain words.
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            line.words.push_back(word);
        } else if (!line.settings.emplace(word.substr(0, eq), word.substr(eq + 1)).second) {
            return Fail(error, line.type + ": " + word.substr(0, eq) + " is given twice");
        }
    }
    for (const PartType &type : kPartTypes) {
        if (line.type != type.name) continue;
        std::unique_ptr<WiredPart> part = type.make(line, error);
        if (!part) return false;
        parts_.push_back(std::move(part));
        return true;
    }
    return Fail(error, "unknown part '" + line.type + "'");
}

bool Wiring::Load(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) return true;  // nothing wired
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's place in the file.
        number++;
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string why;
        if (!Add(text, dir, &why)) {
            // Drops every part, also those that Add placed before this Load.
            Clear();
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace sim
