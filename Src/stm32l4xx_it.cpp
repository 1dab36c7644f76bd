// Interrupt handlers. They share state with the foreground only through single-word
// flags and counters and through rings with one owner at each end.
#include "stm32l4xx_it.h"

#include "main.h"
#include "VQ_Misc.h"
#include "stm32l4xx_hal.h"

void SysTick_Handler(void) {
    HAL_IncTick();
    HAL_SYSTICK_IRQHandler();
}

// The console: each received byte goes into the receive ring (the break key instead
// aborts and discards what was typed ahead); each completed frame sends the next byte
// of the transmit ring, and an empty ring switches the completion interrupt off.
void USART2_IRQHandler(void) {
    uint32_t isr = USART2->ISR;
    if (isr & USART_ISR_RXNE) {
        unsigned char c = static_cast<unsigned char>(USART2->RDR);
        ConsoleRxBuf[ConsoleRxBufHead] = c;
        if (BreakKey && c == BreakKey) {
            VQAbort = 1;
            ConsoleRxBufHead = ConsoleRxBufTail;
        } else {
            ConsoleRxBufHead = (ConsoleRxBufHead + 1) % CONSOLE_RX_BUF_SIZE;
            if (ConsoleRxBufHead == ConsoleRxBufTail) {
                ConsoleRxBufTail = (ConsoleRxBufTail + 1) % CONSOLE_RX_BUF_SIZE;
            }
        }
    }
    if (isr & USART_ISR_TC) {
        if (ConsoleTxBufHead == ConsoleTxBufTail) {
            USART2->CR1 &= ~USART_CR1_TCIE;
        } else {
            USART2->TDR = ConsoleTxBuf[ConsoleTxBufTail];
            ConsoleTxBufTail = (ConsoleTxBufTail + 1) % CONSOLE_TX_BUF_SIZE;
        }
    }
}

// The counter inputs' edges (and the IR receiver's on pin 14): each entry serves one line,
// pin 14 on line 0, pin 27 on line 1 and pin 45 on line 12 of the lines 10..15 vector.
void EXTI0_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_0); }
void EXTI1_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_1); }
void EXTI15_10_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12); }

// The RTC wake-up timer ends a timed sleep. Every pending EXTI line is cleared with it, so
// an edge that arrived during the sleep is forgotten.
void RTC_WKUP_IRQHandler(void) {
    EXTI->PR1 = 0xFFFFFFFFu;
    HAL_RTCEx_WakeUpTimerIRQHandler(&hrtc);
}
