// The 1 ms tick. HAL_SYSTICK_Callback runs in the SysTick interrupt (the lowest priority)
// after the HAL's own tick count, and must finish well within a millisecond even at the
// 2 MHz of a PAUSE: a straight run of counter updates whose only loop is over the pulses.
#include "Timers.h"

#include "External.h"
#include "VQ_Misc.h"
#include "main.h"
#include "stm32l4xx_hal.h"

volatile uint64_t mSecTimer;
volatile unsigned int PauseTimer;
volatile unsigned int IntPauseTimer;
volatile unsigned int flashtimer;
volatile unsigned int ds18b20Timer = 0xFFFFFFFFu;
volatile int processtick = 1;

void mT4IntEnable(int on) {
    processtick = on ? 1 : 0;
}

// The tick can land between the two halves of a 64-bit access: read until two reads
// agree, and write with interrupts masked.
uint64_t ReadmSecTimer(void) {
    uint64_t ms;
    do {
        ms = mSecTimer;
    } while (ms != mSecTimer);
    return ms;
}

void SetmSecTimer(uint64_t ms) {
    uint32_t masked = __get_PRIMASK();
    __disable_irq();
    mSecTimer = ms;
    __set_PRIMASK(masked);
}

namespace {

// Ends the pulses of PULSE whose time is up by inverting their pins.
void PulseTick(void) {
    PulseActive = 0;
    for (int i = 0; i < NBR_PULSE_SLOTS; i++) {
        if (PulseCnt[i] <= 0) continue;
        PulseCnt[i] = PulseCnt[i] - 1;
        if (PulseCnt[i] == 0) {
            PinSetBit(PulsePin[i], PIN_TOGGLE);
        } else {
            PulseActive = 1;
        }
    }
}

}  // namespace

void HAL_SYSTICK_Callback(void) {
    if (!processtick) return;
    PeriodInputTick();
    mSecTimer = mSecTimer + 1;
    PauseTimer = PauseTimer + 1;
    IntPauseTimer = IntPauseTimer + 1;
    InkeyTimer = InkeyTimer + 1;
    flashtimer = flashtimer + 1;
    if (InterruptUsed) {
        for (auto &t : TickTimer) t = t + 1;
    }
    if (WDTimer) {
        WDTimer = WDTimer - 1;
        if (WDTimer == 0) {
            _excep_code = 9998;  // start-up reports the watchdog timeout
            SoftReset();
        }
    }
    ds18b20Timer = ds18b20Timer + 1;
    if (PulseActive) PulseTick();
    if (IRmode) IrFrameTick();
    FrequencyGateTick();
}
