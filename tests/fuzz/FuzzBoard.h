// The virtual board as the fuzz targets drive it: every input starts from a fresh
// power-on (memories, flash, every model and every firmware static at their power-on
// values), lines are typed at the console as a person types them, and each session ends
// with the check that the board is back at the prompt: the break key is sent, and a
// probe line must then be answered within a bounded virtual time. Anything else (a
// halt, a wait that nothing can end, a prompt that does not come back) aborts with the
// transcript, which is how libFuzzer sees a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Virtual-time bounds of a session.
struct Bounds {
    double session = 1.0;   // seconds from the first prompt until the break key is sent
    double busyLine = 0.1;  // a board busy this long after a line gets the next one anyway
};

class Session {
public:
    Session();
    // The internal flash image (byte i at 0x08000000 + i), fresh when the session is
    // made; change it before Run to power on with other contents.
    uint8_t *Flash();
    // The array of the SPI flash chip (byte i at chip address i, kSpiFlashSize bytes). The
    // first call puts the board's chip, an 8 MiB W25Q, on the shared bus with its chip
    // select on pin 50, for this session and every later one (a fuzz program runs one
    // target); the sessions before had none. The array holds what the last session left
    // there: set all of it.
    uint8_t *SpiFlash();
    static constexpr uint32_t kSpiFlashSize = 8u << 20;
    // Text stored as the program (as AUTOSAVE stores it) at the first prompt, then RUN.
    void StoreProgram(const std::string &text);
    // A line typed at the console, with its ending (CR or LF) if it has one.
    void Type(const std::string &line);
    Bounds bounds;

    // Powers on, types every line, then checks that the prompt comes back.
    void Run();
    // What the console printed.
    const std::string &Output() const;
};

// Splits bytes into console lines as a terminal sends them: each up to and including its
// CR or LF (a CR LF pair stays together).
std::vector<std::string> SplitLines(const uint8_t *data, size_t size);

// Set TARVIK_FUZZ_ECHO=1 to have every session's lines and output shown on stderr.
bool Echo();

// Bytes as C string escapes.
std::string Escaped(const std::string &bytes);

}  // namespace fuzz
