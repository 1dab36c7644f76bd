// The Cortex-M4 core functions the firmware uses: interrupt masking, barriers, the
// system reset through AIRCR, and the NVIC calls behind HAL_NVIC_*.
#pragma once

#include <cstdint>

#include "stm32l4xx.h"

// PRIMASK: masks every interrupt of configurable priority.
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t mask);
void __DSB(void);
void __ISB(void);
void __NOP(void);

void NVIC_SetPriorityGrouping(uint32_t group);
uint32_t NVIC_GetPriorityGrouping(void);
void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority);
void NVIC_ClearPendingIRQ(IRQn_Type irq);

// Requests a processor reset: the key with SYSRESETREQ into AIRCR, keeping the
// priority grouping, with barriers before and after. Never returns.
[[noreturn]] inline void NVIC_SystemReset(void) {
    __DSB();
    SCB->AIRCR = (0x5FAu << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    for (;;) {
        __NOP();
    }
}
