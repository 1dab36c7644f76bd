// The 1 ms tick. HAL_SYSTICK_Callback runs in the SysTick interrupt (the lowest
// priority) after the HAL's own tick count.
#include "Timers.h"

#include "main.h"
#include "stm32l4xx_hal.h"

void HAL_SYSTICK_Callback(void) { InkeyTimer = InkeyTimer + 1; }
