// The extended interrupt controller. Lines 0..15 follow pin n of the GPIO port that
// SYSCFG's EXTICR selects for line n; line 20 is the RTC wake-up. A selected edge
// (RTSR1 rising, FTSR1 falling) or a software request (SWIER1) sets the line's pending
// bit in PR1, which stays until the software writes 1 to it. An NVIC line is asserted
// while any of its EXTI lines is pending and unmasked in IMR1:
//   EXTI0..EXTI4 one line each, EXTI9_5 lines 5..9, EXTI15_10 lines 10..15,
//   RTC_WKUP line 20.
// Lines whose source is a peripheral's own signal (17, 23..31) have no pending bit.
#pragma once

#include <cstdint>

#include "Peripheral.h"
#include "Time.h"

namespace sim {

class Exti : public Peripheral {
public:
    const char *Name() const override { return "EXTI"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // The input buffer of `pin` of GPIO port `port` (0 = A .. 7 = H) changed level.
    void PinEdge(int port, int pin, bool rising, Time at);
    // An internal line's signal changed (line 20: the RTC wake-up flag rising).
    void LineEdge(int line, bool rising);
    void RaiseLine(int line) { LineEdge(line, true); }

    uint32_t Pending() const { return pr1_; }

    static constexpr uint32_t IMR1 = 0x00, EMR1 = 0x04, RTSR1 = 0x08, FTSR1 = 0x0C, SWIER1 = 0x10,
                              PR1 = 0x14, IMR2 = 0x20, EMR2 = 0x24, RTSR2 = 0x28, FTSR2 = 0x2C,
                              SWIER2 = 0x30, PR2 = 0x34;
    // Lines 0..16 and 18..22 of the first register set have edge detection.
    static constexpr uint32_t kConfigurable1 = 0x007DFFFFu;
    // Lines 35..38 of the second.
    static constexpr uint32_t kConfigurable2 = 0x00000078u;

private:
    void UpdateIrq();
    uint32_t imr1_ = 0, emr1_ = 0, rtsr1_ = 0, ftsr1_ = 0, swier1_ = 0, pr1_ = 0;
    uint32_t imr2_ = 0, emr2_ = 0, rtsr2_ = 0, ftsr2_ = 0, swier2_ = 0, pr2_ = 0;
};

}  // namespace sim
