/*
 * Latches edges and software requests as pending bits and turns them into NVIC line levels. A pin
 * edge passes the port selection in SYSCFG, then the edge selection in LineEdge, where internal
 * signals enter directly. Whatever changes the first set's pending or mask bits ends in UpdateIrq,
 * which recomputes the levels.
 */
#include "Exti.h"

#include "Mcu.h"
#include "stm32l4xx.h"

namespace sim {

namespace {

// NVIC lines fed by EXTI, each with the EXTI lines it serves.
struct Vector {
    int irq;
    uint32_t lines;
};
constexpr Vector kExtiVectors[] = {
    {EXTI0_IRQn, 1u << 0},     {EXTI1_IRQn, 1u << 1},     {EXTI2_IRQn, 1u << 2},
    {EXTI3_IRQn, 1u << 3},     {EXTI4_IRQn, 1u << 4},     {EXTI9_5_IRQn, 0x3E0u},
    {EXTI15_10_IRQn, 0xFC00u}, {RTC_WKUP_IRQn, 1u << 20},
};

constexpr uint32_t kSyscfgExticr1 = 0x08;

}  // namespace

void Exti::Reset() {
    // The lines of the peripherals' own signals start unmasked.
    imr1_ = 0xFF820000u;
    imr2_ = 0x00000087u;
    emr1_ = rtsr1_ = ftsr1_ = swier1_ = pr1_ = 0;
    emr2_ = rtsr2_ = ftsr2_ = swier2_ = pr2_ = 0;
    // Runs after the pending bits are cleared, so the NVIC lines drop as well.
    UpdateIrq();
}

void Exti::PinEdge(int port, int pin, bool rising, Time at) {
    (void)at;  // the pending bit is a latch: when it was set does not matter to the chip
    // Four lines share one EXTICR register, four bits apart: pin 13 is read from offset 0x14,
    // shifted right by 4.
    uint32_t exticr = TheMcu().syscfg.Read(kSyscfgExticr1 + 4 * static_cast<uint32_t>(pin / 4));
    if (static_cast<int>((exticr >> (4 * (pin % 4))) & 7u) != port) return;
    LineEdge(pin, rising);
}

// The line number must be 0..31. The mask plays no part here: an edge on a masked line is still
// latched, and unmasking it later asserts the interrupt.
void Exti::LineEdge(int line, bool rising) {
    uint32_t bit = 1u << line;
    if (!(bit & kConfigurable1)) return;
    if (!((rising ? rtsr1_ : ftsr1_) & bit)) return;
    pr1_ |= bit;
    UpdateIrq();
}

void Exti::UpdateIrq() {
    uint32_t active = pr1_ & imr1_;
    for (const Vector &v : kExtiVectors) {
        TheMcu().nvic.SetLine(v.irq, (active & v.lines) != 0);
    }
}

uint32_t Exti::Read(uint32_t offset) {
    switch (offset) {
        case IMR1: return imr1_;
        case EMR1: return emr1_;
        case RTSR1: return rtsr1_;
        case FTSR1: return ftsr1_;
        case SWIER1: return swier1_;
        case PR1: return pr1_;
        case IMR2: return imr2_;
        case EMR2: return emr2_;
        case RTSR2: return rtsr2_;
        case FTSR2: return ftsr2_;
        case SWIER2: return swier2_;
        case PR2: return pr2_;
        default: Unmodelled("EXTI register at offset 0x%X", offset); return 0;
    }
}

void Exti::Write(uint32_t offset, uint32_t value) {
    switch (offset) {
        case IMR1: imr1_ = value; break;
        case EMR1: emr1_ = value; break;
        case RTSR1: rtsr1_ = value & kConfigurable1; break;
        case FTSR1: ftsr1_ = value & kConfigurable1; break;
        case SWIER1: {
            // Writing 1 over 0 requests the line as an edge would; the bit reads back until
            // the pending bit is cleared.
            uint32_t fresh = value & ~swier1_ & kConfigurable1;
            swier1_ |= fresh;
            pr1_ |= fresh;
            break;
        }
        case PR1:
            pr1_ &= ~value;
            // Clearing the request bit too lets the next software write count as a change from 0
            // to 1.
            swier1_ &= ~value;
            break;
        case IMR2: imr2_ = value & 0xFFu; break;
        case EMR2: emr2_ = value & 0xFFu; break;
        case RTSR2: rtsr2_ = value & kConfigurable2; break;
        case FTSR2: ftsr2_ = value & kConfigurable2; break;
        case SWIER2: {
            uint32_t fresh = value & ~swier2_ & kConfigurable2;
            swier2_ |= fresh;
            pr2_ |= fresh;
            break;
        }
        case PR2:
            pr2_ &= ~value;
            swier2_ &= ~value;
            break;
        // Returns early, as no register changed.
        default: Unmodelled("EXTI register at offset 0x%X", offset); return;
    }
    UpdateIrq();
}

}  // namespace sim
