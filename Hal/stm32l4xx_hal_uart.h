// UART: set-up of the console and COM ports; the firmware's own interrupt handlers
// move the data through the registers.
#pragma once

#include "stm32l4xx_hal_def.h"

// The length includes the parity bit, so 8 data bits with parity need UART_WORDLENGTH_9B.
constexpr uint32_t UART_WORDLENGTH_7B = USART_CR1_M1, UART_WORDLENGTH_8B = 0,
                   UART_WORDLENGTH_9B = USART_CR1_M0;
constexpr uint32_t UART_STOPBITS_1 = 0, UART_STOPBITS_2 = 2u << USART_CR2_STOP_Pos;
// PCE turns parity on and PS makes it odd, so odd parity needs both bits.
constexpr uint32_t UART_PARITY_NONE = 0, UART_PARITY_EVEN = USART_CR1_PCE,
                   UART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;
constexpr uint32_t UART_MODE_RX = USART_CR1_RE, UART_MODE_TX = USART_CR1_TE,
                   UART_MODE_TX_RX = USART_CR1_RE | USART_CR1_TE;
constexpr uint32_t UART_HWCONTROL_NONE = 0;
// Sampling 8 times a bit doubles the highest rate: a 16 MHz clock reaches 2 Mbaud instead of 1
// Mbaud, with less tolerance of clock error.
constexpr uint32_t UART_OVERSAMPLING_16 = 0, UART_OVERSAMPLING_8 = USART_CR1_OVER8;
constexpr uint32_t UART_ONE_BIT_SAMPLE_DISABLE = 0;

// ORed into AdvFeatureInit to say which advanced fields apply: TX inversion with overrun disabled
// is 0x1 | 0x10 = 0x11. A field set without its bit is ignored.
constexpr uint32_t UART_ADVFEATURE_NO_INIT = 0, UART_ADVFEATURE_TXINVERT_INIT = 1u << 0,
                   UART_ADVFEATURE_RXINVERT_INIT = 1u << 1,
                   UART_ADVFEATURE_RXOVERRUNDISABLE_INIT = 1u << 4,
                   UART_ADVFEATURE_DMADISABLEONERROR_INIT = 1u << 5;
constexpr uint32_t UART_ADVFEATURE_TXINV_DISABLE = 0, UART_ADVFEATURE_TXINV_ENABLE = 1;
constexpr uint32_t UART_ADVFEATURE_RXINV_DISABLE = 0, UART_ADVFEATURE_RXINV_ENABLE = 1;
// With overrun detection disabled, a new character replaces an unread one and no error is flagged.
constexpr uint32_t UART_ADVFEATURE_OVERRUN_ENABLE = 0, UART_ADVFEATURE_OVERRUN_DISABLE = 1;
constexpr uint32_t UART_ADVFEATURE_DMA_ENABLEONRXERROR = 0,
                   UART_ADVFEATURE_DMA_DISABLEONRXERROR = 1;
constexpr uint32_t UART_DE_POLARITY_HIGH = 0, UART_DE_POLARITY_LOW = 1;

struct UART_InitTypeDef {
    uint32_t BaudRate, WordLength, StopBits, Parity, Mode, HwFlowCtl, OverSampling,
        OneBitSampling;
};

struct UART_AdvFeatureInitTypeDef {
    uint32_t AdvFeatureInit, TxPinLevelInvert, RxPinLevelInvert, DataInvert, Swap,
        OverrunDisable, DMADisableonRxError, AutoBaudRateEnable, AutoBaudRateMode, MSBFirst;
};

// pRxBuffPtr points at the caller's buffer, which must stay valid while an interrupt-driven
// reception is under way.
struct UART_HandleTypeDef {
    USART_TypeDef *Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    uint8_t *pRxBuffPtr;
    uint16_t RxXferSize;
    uint32_t gState;
    uint32_t ErrorCode;
};

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *data, uint16_t size);
// The two times are counted in sample periods, from 0 to 31: with 16 samples a bit, 16 holds the
// driver enable for one bit time before the start bit or after the last stop bit.
HAL_StatusTypeDef HAL_RS485Ex_Init(UART_HandleTypeDef *huart, uint32_t polarity,
                                   uint32_t assertion, uint32_t deassertion);

// Supplied by the firmware: pins and clocks of a UART.
void HAL_UART_MspInit(UART_HandleTypeDef *huart);
void HAL_UART_MspDeInit(UART_HandleTypeDef *huart);
