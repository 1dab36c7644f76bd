// Interrupt handlers, under the chip's vector names.
#pragma once

void SysTick_Handler(void);
void USART2_IRQHandler(void);
