// The virtual STM32L4: one of each peripheral model, the memories, the interrupt
// controller and the scheduler, with power-on and processor reset. It is the one
// object the HAL functions and register accesses of the firmware reach.
#pragma once

#include <cstdint>

#include "Adc.h"
#include "Core.h"
#include "Dac.h"
#include "Exti.h"
#include "FlashCtl.h"
#include "Gpio.h"
#include "Memory.h"
#include "Net.h"
#include "Nvic.h"
#include "Rcc.h"
#include "Rng.h"
#include "Rtc.h"
#include "Scheduler.h"
#include "Spi.h"
#include "Tim.h"
#include "Usart.h"

namespace sim {

// What the chip reports about itself, and the board's cost model.
struct Profile {
    uint32_t deviceId = 0x435;
    uint32_t revisionId = 0x1000;
    uint32_t packageWord = 0xFFFF0000u;  // selects the 64-pin pin table
    uint16_t vrefintCal = 1654;           // 1.212 V at 3.0 V
    uint16_t tsCal1 = 1037;               // 30 degrees
    uint16_t tsCal2 = 1310;               // 110 degrees
    bool flashOptionError = false;        // FLASH_SR.OPTVERR set at power-on
    uint64_t rngSeed = 0x9E3779B97F4A7C15ull;  // start of the random number generator's sequence
    // Supplies and analog conditions. VDD and VDDA are one 3.3 V rail on this board.
    double vdda = 3.3;                    // volts: digital highs, the ADC and DAC reference
    double vbat = 3.0;                    // volts on the VBAT pin
    double dieCelsius = 25.0;             // what the temperature sensor measures
    int64_t lsePpb = 0;                   // the 32.768 kHz crystal's error, parts per billion
    // Signals: the level of a pin nothing drives, and which board hazards are reported.
    bool floatingReadsHigh = true;
    bool reportFloatingReads = false;     // a read of an undriven input is a violation
    bool violationsFail = false;          // a violation stops the run instead of warning
    // Costs in core cycles.
    uint32_t registerCycles = 4;
    uint32_t halCycles = 40;
    uint32_t statementCycles = 1500;
    uint32_t interruptCycles = 12;        // exception entry, and again for the return
    uint64_t stackBudget = 8u << 20;      // host stack bytes that stand for the data RAM's 16 KB
};

// What the program running the board supplies.
class BoardHost {
public:
    virtual ~BoardHost() = default;
    // The firmware waits on RAM that only an interrupt changes: advance time.
    virtual void Idle(int reason) = 0;
    // Called whenever the board has been served (pacing, polling the outside world),
    // which is every virtual millisecond or more often; a host that has no use for it
    // clears wantsServed.
    virtual void Served() {}
    bool wantsServed = true;
    // The processor resets: abandon the running firmware and start it again.
    [[noreturn]] virtual void Restart() = 0;
    // The firmware stopped for ever (a failed peripheral set-up).
    [[noreturn]] virtual void Halted(const char *cause) = 0;
};

class Mcu {
public:
    Mcu();

    Profile profile;
    Scheduler sched;
    Nvic nvic;
    Memory memory;
    Rcc rcc;
    SysTickTimer systick;
    NvicRegs nvicRegs;
    Scb scb;
    Dbgmcu dbgmcu;
    Rng rng;
    Rtc rtc;  // in the backup domain: a processor reset leaves it running
    FlashCtl flash;
    Usart usart1{"USART1", 1, 37}, usart2{"USART2", 2, 38}, usart3{"USART3", 3, 39};
    // SPI1 on APB2 (BASIC SPI), SPI2 and SPI3 on APB1 (BASIC SPI3 and SPI2, the shared bus).
    Spi spi1{"SPI1", 35, {2, Rcc::APB2ENR, 1u << 12, 55, 22, 23, 5}},
        spi2{"SPI2", 36, {1, Rcc::APB1ENR1, 1u << 14, 34, 35, 36, 5}},
        spi3{"SPI3", 51, {1, Rcc::APB1ENR1, 1u << 15, 51, 52, 53, 6}};
    Tim tim1{"TIM1", 2, 25, false}, tim2{"TIM2", 1, -1, true}, tim6{"TIM6", 1, 54, false},
        tim7{"TIM7", 1, 55, false}, tim16{"TIM16", 2, 25, false};
    Gpio gpioA{"GPIOA", 0, 1u << 0}, gpioB{"GPIOB", 1, 1u << 1}, gpioC{"GPIOC", 2, 1u << 2},
        gpioD{"GPIOD", 3, 1u << 3}, gpioE{"GPIOE", 4, 1u << 4}, gpioH{"GPIOH", 7, 1u << 7};
    StoredRegs pwr{"PWR"}, syscfg{"SYSCFG"};
    Exti exti;
    Adc adc1;
    Dac dac1;
    Nets nets;  // the package's 64 pins and what the board wires to them

    BoardHost *host = nullptr;

    // Maps memory and loads every model's reset state (a true power-on). The RTC, on its
    // battery, keeps its state in the file "rtc.state" beside the flash image.
    void PowerOn(const std::string &flashPath);
    // Called by the models on a reset request; never returns.
    [[noreturn]] void ProcessorReset(const char *why);
    // Puts the chip in its reset state again (the host calls this before restarting
    // the firmware). Time, memory contents and devices outside the chip stay.
    void ResetChip();

    Peripheral *Slot(int slot) const { return slots_[slot]; }

    // Virtual time.
    uint64_t CoreHz() const { return coreHz_; }
    void Charge(uint32_t cycles) {
        BoardClock.now += static_cast<Time>(cycles) * corePeriod_;
        if (BoardClock.now >= BoardClock.deadline) Serve();
    }
    void Serve();
    void UpdateDeadline();
    // Moves time on to the next scheduled event and serves it (nothing is due before).
    void AdvanceToNextEvent();
    void ClockChanged();
    void PinsChanged(int port);
    // Stop mode (WFI with SLEEPDEEP): the core waits, time moving on from event to event,
    // until an interrupt that can wake it is pending: an EXTI line (pins, the RTC wake-up),
    // or a USART allowed to wake the chip (CR1.UESM). The system clock is then MSI at its
    // range, or HSI16 when RCC_CFGR.STOPWUCK is set, with the PLL off; the waking interrupt
    // is taken on return.
    void Stop();
    bool Stopped() const { return stopped_; }
    uint64_t resets = 0;

private:
    Peripheral *slots_[HAL_SLOT_COUNT] = {};
    uint64_t coreHz_ = 4'000'000;
    Time corePeriod_ = PeriodOf(4'000'000);
    int serveDepth_ = 0;
    bool stopped_ = false;

    void TakeInterrupts();
};

extern Mcu theMcu;
inline Mcu &TheMcu() { return theMcu; }

// Where the firmware's stack begins on the host, for the processor stack pointer the
// firmware reads (BoardStackPointer).
void SetStackTop(const void *top);

}  // namespace sim
