// Reset and clock control: the registers, and the clock tree they select (MSI, HSI16,
// the PLL, the AHB and APB dividers, the peripheral kernel clocks).
#pragma once

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class Rcc : public Peripheral {
public:
    const char *Name() const override { return "RCC"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    uint64_t SysclkHz() const;
    uint64_t HclkHz() const;
    uint64_t Pclk1Hz() const { return HclkHz() / ApbDivider(1); }
    uint64_t Pclk2Hz() const { return HclkHz() / ApbDivider(2); }
    // Timers on an APB bus run at twice its clock when the bus is divided.
    uint64_t TimerHz(int apb) const {
        uint32_t div = ApbDivider(apb);
        return div == 1 ? HclkHz() : 2 * HclkHz() / div;
    }
    // Kernel clock of USART1/2/3 (n = 1..3) or I2C1 (n = 0) from CCIPR.
    uint64_t UsartHz(int n) const;
    uint64_t I2cHz() const;
    uint64_t MsiHz() const;
    bool Enabled(uint32_t enrOffset, uint32_t bit) const { return (reg_[enrOffset / 4] & bit) != 0; }

    static constexpr uint32_t CR = 0x00, ICSCR = 0x04, CFGR = 0x08, PLLCFGR = 0x0C,
                              AHB2ENR = 0x4C, APB1ENR1 = 0x58, APB2ENR = 0x60, CCIPR = 0x88,
                              BDCR = 0x90, CSR = 0x94;

private:
    uint32_t ApbDivider(int apb) const;
    uint32_t reg_[0x100 / 4] = {};
};

}  // namespace sim
