// The random number generator. Setting CR.RNGEN starts it; a new 32-bit number is ready in
// DR (SR.DRDY) a fixed number of kernel clock cycles after the start and after each read of
// DR, and DR reads 0 while none is ready. The numbers come from a seeded deterministic
// sequence (xorshift64*), so two runs with the same seed draw the same ones; the sequence
// goes on across processor resets, as a real generator does not repeat itself. A kernel
// clock slower than HCLK / 16 is a clock error (SR.CECS and CEIS) while detection is on, and
// no number becomes ready meanwhile. Registers read as zeros and ignore writes while the
// AHB2 clock of the unit is off.
#pragma once

#include "Peripheral.h"
#include "Time.h"

namespace sim {

class Rng : public Peripheral {
public:
    const char *Name() const override { return "RNG"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // Starts the sequence again from seed (at power-on).
    void Seed(uint64_t seed);

    static constexpr uint32_t CR = 0x00, SR = 0x04, DR = 0x08;
    static constexpr uint32_t CR_RNGEN = 1u << 2, CR_IE = 1u << 3, CR_CED = 1u << 5;
    static constexpr uint32_t SR_DRDY = 1u << 0, SR_CECS = 1u << 1, SR_CEIS = 1u << 5,
                              SR_SEIS = 1u << 6;
    static constexpr uint32_t AHB2ENR_RNGEN = 1u << 18;
    // Kernel clock cycles from the start, or from a read of DR, to the next number.
    static constexpr uint32_t kCyclesPerNumber = 42;

private:
    bool ClockOn() const;
    bool Running() const { return (cr_ & CR_RNGEN) != 0; }
    bool ClockError() const;
    uint64_t KernelHz() const;
    Time GenerationTime() const;
    uint32_t Next();

    uint32_t cr_ = 0;
    bool ceis_ = false;   // clock error seen, until the firmware clears it
    Time readyAt_ = 0;    // when the next number is ready
    uint64_t state_ = 1;  // the generator's state, never 0
};

}  // namespace sim
