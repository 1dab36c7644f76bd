// The shape every peripheral model shares: registers named as in the reference
// manual, Reset() to their reset values, Read/Write with the side effects, and a loud
// Unmodelled() for anything not built.
#pragma once

#include <cstdint>

namespace sim {

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char *Name() const = 0;
    virtual void Reset() = 0;
    virtual uint32_t Read(uint32_t offset) = 0;
    virtual void Write(uint32_t offset, uint32_t value) = 0;
};

// Something the firmware did that no model provides. Fails the run in tests (pipe and
// script modes); warns once per message on a terminal.
void Unmodelled(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether Unmodelled() stops the run (true except in interactive use).
void SetStrict(bool strict);
bool Strict();

}  // namespace sim
