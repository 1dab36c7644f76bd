// A GPIO port: the mode, output type, speed, pull, alternate function and output latch
// registers, and the input register read from each pin's net. BSRR and BRR change the
// latch; changing the mode never changes the latch.
//
// Each bonded pin has two drivers on its net: the output stage and the pull resistor.
//   input       the pull only
//   output      the latch, push-pull (high or low) or open-drain (low or released),
//               and the pull
//   alternate   what the selected peripheral drives (SetAlternateOutput), through the
//               same output type, and the pull; undriven until a peripheral says so
//   analog      nothing: output buffer, pulls and input buffer are all off (IDR reads 0)
// Port bits without a pin in this package get a net of their own that nothing else
// reaches. Each change of a pin's input-buffer level goes to EXTI as an edge.
#pragma once

#include <cstdint>

#include "Net.h"
#include "Peripheral.h"

namespace sim {

class Gpio : public Peripheral {
public:
    Gpio(const char *name, int port, uint32_t enableBit);
    // Attaches the port's drivers to the board's nets (once, when the board is built).
    void Connect(Nets &nets);
    const char *Name() const override { return name_; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    int Mode(int pin) const { return (moder_ >> (2 * pin)) & 3; }
    bool OpenDrain(int pin) const { return (otyper_ >> pin) & 1; }
    int Pull(int pin) const { return (pupdr_ >> (2 * pin)) & 3; }
    int Alternate(int pin) const { return (afr_[pin / 8] >> (4 * (pin % 8))) & 0xF; }
    bool Latch(int pin) const { return (odr_ >> pin) & 1; }
    // The level the pin's input buffer passes on (0 in analog mode).
    bool InputLevel(int pin) const { return (inputs_ >> pin) & 1; }
    Net &PinNet(int pin) { return *net_[pin]; }

    // A peripheral's output on a pin, used while the pin is in alternate-function mode
    // with function `af` selected: 1 high, 0 low, -1 not driving.
    void SetAlternateOutput(int pin, int af, int level);

    static constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10,
                              ODR = 0x14, BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24,
                              BRR = 0x28, ASCR = 0x2C;

private:
    bool ClockOn() const;
    void Update(int pin, Time at);
    void InputChanged(int pin, Time at);

    const char *name_;
    int port_;
    uint32_t enableBit_;
    // Until the first reset every pin is analog: nothing driven, input buffers off.
    uint32_t moder_ = 0xFFFFFFFFu, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0,
             ascr_ = 0;
    uint32_t afr_[2] = {};
    uint32_t inputs_ = 0;  // input-buffer levels last passed on
    Net *net_[16] = {};
    int outSlot_[16] = {}, pullSlot_[16] = {};
    int8_t altLevel_[16][16];  // [pin][function]
    Net unbonded_[16];
};

}  // namespace sim
