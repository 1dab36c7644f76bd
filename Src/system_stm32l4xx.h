// The core clock and its configuration: MSI at 48 MHz trimmed by the 32.768 kHz
// crystal, HSI16 for the UART and I2C kernels, AHB undivided, APB1 /2, APB2 /4.
#pragma once

#include <cstdint>

extern uint32_t SystemCoreClock;  // Hz, the clock the core runs at

void SystemClock_Config(void);
