// The board's wiring file ("wiring" in the board directory): what is connected to the
// pins, one part per line, fixed for a power-on.
//   pullup pin=N [ohms=R]     a resistor from pin N to VDD (4700 ohms unless given)
//   pulldown pin=N [ohms=R]   a resistor from pin N to ground
//   level pin=N high|low      pin N tied to VDD or to ground
//   volts pin=N V             a voltage source of V volts on pin N
//   w25q ...                  the board's SPI flash chip (W25Q.h gives its settings)
//   # ...                     a comment; blank lines are ignored
// Pins are physical pin numbers 1..64. A part type is a name, settings as key=value and
// plain words; each type checks its own. New device types join the table in Wiring.cpp.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Something the wiring put on the board; destroying it takes it off again.
class WiredPart {
public:
    virtual ~WiredPart() = default;
};

// One line of the wiring file, split up.
struct WiringLine {
    std::string type;
    std::map<std::string, std::string> settings;  // key=value words
    std::vector<std::string> words;               // the other words, in order
    std::string args;                             // everything after the type, as written
    std::string boardDir;                         // where the wiring file is
};

class Wiring {
public:
    // Reads the file at `path`; a missing file wires nothing. False with
    // "path:line: reason" when a line is not understood (nothing stays wired then).
    bool Load(const std::string &path, std::string *error);
    // Adds the part one line describes; false with the reason.
    bool Add(const std::string &line, const std::string &boardDir, std::string *error);
    void Clear() { parts_.clear(); }
    size_t Size() const { return parts_.size(); }

private:
    std::vector<std::unique_ptr<WiredPart>> parts_;
};

}  // namespace sim
