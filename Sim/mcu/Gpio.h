// A GPIO port: the mode, output type, speed, pull, alternate function and output latch
// registers, and the input register read from each pin's level. BSRR and BRR change the
// latch; a latch change drives the pin only in output modes.
#pragma once

#include <functional>

#include "Peripheral.h"

namespace sim {

class Gpio : public Peripheral {
public:
    Gpio(const char *name, int port, uint32_t enableBit) : name_(name), port_(port), enableBit_(enableBit) {}
    const char *Name() const override { return name_; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    int Mode(int pin) const { return (moder_ >> (2 * pin)) & 3; }
    bool OpenDrain(int pin) const { return (otyper_ >> pin) & 1; }
    int Pull(int pin) const { return (pupdr_ >> (2 * pin)) & 3; }
    int Alternate(int pin) const { return (afr_[pin / 8] >> (4 * (pin % 8))) & 0xF; }
    bool Latch(int pin) const { return (odr_ >> pin) & 1; }
    // The level the pin's input buffer sees (the board's signal model answers this).
    std::function<bool(int port, int pin)> levelOf;

private:
    bool ClockOn() const;
    const char *name_;
    int port_;
    uint32_t enableBit_;
    uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0, ascr_ = 0;
    uint32_t afr_[2] = {};
};

}  // namespace sim
