// Interrupt handlers. They share state with the foreground only through single-word
// flags and counters and through rings with one owner at each end.
#include "stm32l4xx_it.h"

#include "main.h"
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
