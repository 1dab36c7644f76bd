#include "Mcu.h"

#include <cstdio>
#include <cstdlib>

#include "stm32l4xx_hal.h"

HalBoardClock BoardClock = {0, sim::kNever, 0};

namespace sim {

Mcu theMcu;

Mcu::Mcu() {
    slots_[HAL_SLOT_TIM1] = &tim1;
    slots_[HAL_SLOT_TIM2] = &tim2;
    slots_[HAL_SLOT_TIM6] = &tim6;
    slots_[HAL_SLOT_TIM7] = &tim7;
    slots_[HAL_SLOT_TIM16] = &tim16;
    slots_[HAL_SLOT_USART1] = &usart1;
    slots_[HAL_SLOT_USART2] = &usart2;
    slots_[HAL_SLOT_USART3] = &usart3;
    slots_[HAL_SLOT_SPI1] = &spi1;
    slots_[HAL_SLOT_SPI2] = &spi2;
    slots_[HAL_SLOT_SPI3] = &spi3;
    slots_[HAL_SLOT_RCC] = &rcc;
    slots_[HAL_SLOT_FLASH] = &flash;
    slots_[HAL_SLOT_GPIOA] = &gpioA;
    slots_[HAL_SLOT_GPIOB] = &gpioB;
    slots_[HAL_SLOT_GPIOC] = &gpioC;
    slots_[HAL_SLOT_GPIOD] = &gpioD;
    slots_[HAL_SLOT_GPIOE] = &gpioE;
    slots_[HAL_SLOT_GPIOH] = &gpioH;
    slots_[HAL_SLOT_PWR] = &pwr;
    slots_[HAL_SLOT_SYSCFG] = &syscfg;
    slots_[HAL_SLOT_EXTI] = &exti;
    slots_[HAL_SLOT_SYSTICK] = &systick;
    slots_[HAL_SLOT_NVIC] = &nvicRegs;
    slots_[HAL_SLOT_SCB] = &scb;
    slots_[HAL_SLOT_DBGMCU] = &dbgmcu;
    slots_[HAL_SLOT_RNG] = &rng;
    slots_[HAL_SLOT_RTC] = &rtc;
    slots_[HAL_SLOT_ADC1] = &adc1;
    slots_[HAL_SLOT_ADC_COMMON] = &adc1.common;
    slots_[HAL_SLOT_DAC1] = &dac1;
    for (Gpio *port : {&gpioA, &gpioB, &gpioC, &gpioD, &gpioE, &gpioH}) port->Connect(nets);
    dac1.Connect(nets);
}

void Mcu::PowerOn(const std::string &flashPath) {
    memory.Map(flashPath, profile);
    memory.PowerOnFill();
    rng.Seed(profile.rngSeed);
    std::string dir = flashPath.substr(0, flashPath.find_last_of('/') + 1);
    rtc.PowerOn(flashPath.empty() ? std::string() : dir + "rtc.state");
    ResetChip();
}

void Mcu::ResetChip() {
    nvic.Reset();
    rcc.Reset();
    coreHz_ = rcc.HclkHz();
    corePeriod_ = PeriodOf(coreHz_);
    BoardClock.stmtCost = static_cast<Time>(profile.statementCycles) * corePeriod_;
    for (Peripheral *p : slots_) {
        if (p && p != &rcc) p->Reset();
    }
    serveDepth_ = 0;
    UpdateDeadline();
}

void Mcu::ProcessorReset(const char *why) {
    (void)why;
    resets++;
    if (!host) {
        std::fprintf(stderr, "tarvik: processor reset (%s) with no host to restart it\n", why);
        std::exit(3);
    }
    host->Restart();
    __builtin_unreachable();
}

void Mcu::UpdateDeadline() {
    BoardClock.deadline = nvic.Deliverable() ? 0 : sched.NextTime();
}

// Inline: Serve, its one caller, runs every virtual millisecond.
inline void Mcu::TakeInterrupts() {
    // Exception entry: the handler chosen is the most urgent, so nothing else is
    // deliverable now and the next thing due is the next event. With the deadline set to
    // that, the entry cycles serve the board only when an event falls due during them
    // (the pend that raised the interrupt had set the deadline to "now").
    nvic.Dispatch(
        [this] {
            BoardClock.deadline = sched.NextTime();
            Charge(profile.interruptCycles);
        },
        [this] { Charge(profile.interruptCycles); });
}

void Mcu::Serve() {
    serveDepth_++;
    // An interrupt an event raises runs before the next event: on the chip its handler
    // starts within cycles, long before the next byte or tick comes along.
    for (;;) {
        if (nvic.MayDeliver()) {
            TakeInterrupts();
        }
        if (!sched.RunOne(BoardClock.now)) break;
    }
    serveDepth_--;
    UpdateDeadline();
    if (host && host->wantsServed && serveDepth_ == 0) {
        host->Served();
    }
}

void Mcu::AdvanceToNextEvent() {
    Time next = sched.NextTime();
    if (next == kNever) {
        std::fprintf(stderr, "tarvik: the board waits for an event that can never come\n");
        std::exit(3);
    }
    if (next > BoardClock.now) {
        BoardClock.now = next;
    }
    Serve();
}

void Mcu::ClockChanged() {
    coreHz_ = rcc.HclkHz();
    corePeriod_ = PeriodOf(coreHz_);
    BoardClock.stmtCost = static_cast<Time>(profile.statementCycles) * corePeriod_;
    systick.ClockChanged();
    tim1.ClockChanged();
    tim2.ClockChanged();
    tim6.ClockChanged();
    tim7.ClockChanged();
    tim16.ClockChanged();
    UpdateDeadline();
}

void Mcu::PinsChanged(int port) { (void)port; }

namespace {

// The interrupts whose sources keep running in stop mode.
bool CanWake(Mcu &mcu, int irq) {
    switch (irq) {
    case EXTI0_IRQn: case EXTI1_IRQn: case EXTI2_IRQn: case EXTI3_IRQn: case EXTI4_IRQn:
    case EXTI9_5_IRQn: case EXTI15_10_IRQn: case RTC_WKUP_IRQn:
        return true;
    case USART1_IRQn: return mcu.usart1.Read(0x00) & USART_CR1_UESM;
    case USART2_IRQn: return mcu.usart2.Read(0x00) & USART_CR1_UESM;
    case USART3_IRQn: return mcu.usart3.Read(0x00) & USART_CR1_UESM;
    default: return false;
    }
}

bool WakeUpPending(Mcu &mcu) {
    for (int irq = 0; irq < kVectors - kCoreVectors; irq++) {
        if (mcu.nvic.Pending(irq) && mcu.nvic.Enabled(irq) && CanWake(mcu, irq)) return true;
    }
    return false;
}

}  // namespace

void Mcu::Stop() {
    // The waking interrupt must wait until the clocks are back, as it does on the chip.
    bool masked = nvic.Primask();
    nvic.SetPrimask(true);
    stopped_ = true;
    while (!WakeUpPending(*this)) {
        BoardIdle(BOARD_WAIT_OTHER);
    }
    stopped_ = false;
    uint32_t cfgr = rcc.Read(Rcc::CFGR);
    rcc.Write(Rcc::CFGR, (cfgr & ~3u) | ((cfgr & RCC_CFGR_STOPWUCK) ? 1u : 0u));
    rcc.Write(Rcc::CR, rcc.Read(Rcc::CR) & ~(1u << 24));
    nvic.SetPrimask(masked);
    UpdateDeadline();
    if (nvic.Deliverable()) Serve();
}

}  // namespace sim
