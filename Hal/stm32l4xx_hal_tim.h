// Timers: the free-running TIM2, the DAC sample timer and the PWM units.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint32_t TIM_COUNTERMODE_UP = 0;
constexpr uint32_t TIM_CLOCKDIVISION_DIV1 = 0;
// With preload on, a new period waits for the next update event. With it off, a period set below
// the current count is missed, and the counter runs on to its maximum before wrapping.
constexpr uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0, TIM_AUTORELOAD_PRELOAD_ENABLE = TIM_CR1_ARPE;
constexpr uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1000;
// The MMS field of CR2, bits 4 to 6: 2 << 4 = 0x20 sends each update event out as a trigger for
// other units.
constexpr uint32_t TIM_TRGO_RESET = 0, TIM_TRGO_UPDATE = 0x20;
constexpr uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0, TIM_MASTERSLAVEMODE_ENABLE = 0x80;

// Prescaler and Period are each one less than the count they give: at 80 MHz, 79 and 999 make 80
// MHz / 80 / 1000 = 1 kHz.
struct TIM_Base_InitTypeDef {
    uint32_t Prescaler, CounterMode, Period, ClockDivision, RepetitionCounter, AutoReloadPreload;
};

struct TIM_HandleTypeDef {
    TIM_TypeDef *Instance;
    TIM_Base_InitTypeDef Init;
    uint32_t State;
};

struct TIM_ClockConfigTypeDef {
    uint32_t ClockSource, ClockPolarity, ClockPrescaler, ClockFilter;
};

struct TIM_MasterConfigTypeDef {
    uint32_t MasterOutputTrigger, MasterOutputTrigger2, MasterSlaveMode;
};

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim,
                                            TIM_ClockConfigTypeDef *config);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *config);

// Supplied by the firmware.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim);
void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef *htim);
