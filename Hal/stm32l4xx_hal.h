// The one header the firmware includes for the chip's interfaces: register blocks,
// the HAL modules it calls, the Cortex-M core, and the board primitives.
#pragma once

#include "core_cm4.h"
#include "stm32l4xx.h"
#include "stm32l4xx_hal_adc.h"
#include "stm32l4xx_hal_cortex.h"
#include "stm32l4xx_hal_dac.h"
#include "stm32l4xx_hal_def.h"
#include "stm32l4xx_hal_flash.h"
#include "stm32l4xx_hal_gpio.h"
#include "stm32l4xx_hal_pwr.h"
#include "stm32l4xx_hal_rcc.h"
#include "stm32l4xx_hal_rng.h"
#include "stm32l4xx_hal_rtc.h"
#include "stm32l4xx_hal_spi.h"
#include "stm32l4xx_hal_tim.h"
#include "stm32l4xx_hal_uart.h"

// Why the firmware waits (the argument of BoardIdle).
enum BoardWaitReason : int {
    BOARD_WAIT_INPUT = 1,      // for a key, with nothing typed ahead
    BOARD_WAIT_KEY_DEADLINE,   // for the rest of an escape sequence, with a deadline
    BOARD_WAIT_OUTPUT,         // for room in a transmit ring
    BOARD_WAIT_TIMER,          // for a tick counter (PAUSE, time-outs)
    BOARD_WAIT_OTHER,
};

// Chip build-time facts the firmware relies on.
constexpr uint32_t DATA_RAM_TOP = SRAM2_BASE + 0x4000;  // the stack starts here and grows down
