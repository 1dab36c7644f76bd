// The 1 ms tick: software timers, time-outs and counters advanced by HAL_SYSTICK_Callback.
// Each counter is written by the tick and read or zeroed by the foreground (the console's
// InkeyTimer is in main.h, the watchdog's WDTimer in VQ_Misc.h, SETTICK's TickTimer too).
#pragma once

#include <cstdint>

// Milliseconds since power-on or the last TIMER = n. Two words on the chip: read it with
// ReadmSecTimer and write it with SetmSecTimer, never directly from the foreground.
extern volatile uint64_t mSecTimer;
uint64_t ReadmSecTimer(void);
void SetmSecTimer(uint64_t ms);

extern volatile unsigned int PauseTimer;     // +1 every ms; PAUSE outside a handler, time-outs
extern volatile unsigned int IntPauseTimer;  // +1 every ms; PAUSE inside an interrupt handler
extern volatile unsigned int flashtimer;     // +1 every ms; SPI flash busy waits
extern volatile unsigned int ds18b20Timer;   // +1 every ms; all ones when no conversion runs

// When zero the tick does nothing at all (set and cleared with mT4IntEnable around the
// real-time clock and pulse updates).
extern volatile int processtick;
void mT4IntEnable(int on);
