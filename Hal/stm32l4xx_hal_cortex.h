// HAL core services: initialisation, the millisecond tick, delays and the NVIC.
#pragma once

#include "core_cm4.h"
#include "stm32l4xx_hal_def.h"

constexpr uint32_t NVIC_PRIORITYGROUP_4 = 3;  // 4 bits of pre-emption priority

HAL_StatusTypeDef HAL_Init(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t ms);
void HAL_SuspendTick(void);
void HAL_ResumeTick(void);
void HAL_NVIC_SetPriorityGrouping(uint32_t group);
void HAL_NVIC_SetPriority(IRQn_Type irq, uint32_t preempt, uint32_t sub);
void HAL_NVIC_EnableIRQ(IRQn_Type irq);
void HAL_NVIC_DisableIRQ(IRQn_Type irq);
uint32_t HAL_SYSTICK_Config(uint32_t ticks);
void HAL_SYSTICK_IRQHandler(void);

// Supplied by the firmware: called by HAL_SYSTICK_IRQHandler every tick.
void HAL_SYSTICK_Callback(void);
// Supplied by the firmware: called by HAL_Init for its low-level set-up.
void HAL_MspInit(void);
