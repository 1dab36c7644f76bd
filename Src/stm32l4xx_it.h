// Interrupt handlers, under the chip's vector names.
#pragma once

// C linkage, so that a vector table in assembly or C finds them by name.
extern "C" {
void SysTick_Handler(void);
void USART2_IRQHandler(void);
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI15_10_IRQHandler(void);
void RTC_WKUP_IRQHandler(void);
}
