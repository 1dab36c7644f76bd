// SPI: master set-up and blocking transfers on SPI1, SPI2 and SPI3, used by the BASIC SPI
// channels, the flash chip driver, the display panels and the touch controller.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint32_t SPI_MODE_SLAVE = 0, SPI_MODE_MASTER = SPI_CR1_MSTR | SPI_CR1_SSI;
constexpr uint32_t SPI_DIRECTION_2LINES = 0, SPI_DIRECTION_2LINES_RXONLY = SPI_CR1_RXONLY,
                   SPI_DIRECTION_1LINE = SPI_CR1_BIDIMODE;
// Frame widths: the CR2 DS field holds the width less one.
constexpr uint32_t SPI_DATASIZE_4BIT = 3u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_5BIT = 4u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_6BIT = 5u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_7BIT = 6u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_8BIT = 7u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_9BIT = 8u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_10BIT = 9u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_11BIT = 10u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_12BIT = 11u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_13BIT = 12u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_14BIT = 13u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_15BIT = 14u << SPI_CR2_DS_Pos,
                   SPI_DATASIZE_16BIT = 15u << SPI_CR2_DS_Pos;
constexpr uint32_t SPI_POLARITY_LOW = 0, SPI_POLARITY_HIGH = SPI_CR1_CPOL;
constexpr uint32_t SPI_PHASE_1EDGE = 0, SPI_PHASE_2EDGE = SPI_CR1_CPHA;
// The slave select: software (SSM in CR1) or the NSS pin (SSOE, kept in the upper half).
constexpr uint32_t SPI_NSS_SOFT = SPI_CR1_SSM, SPI_NSS_HARD_INPUT = 0,
                   SPI_NSS_HARD_OUTPUT = SPI_CR2_SSOE << 16;
constexpr uint32_t SPI_BAUDRATEPRESCALER_2 = 0u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_4 = 1u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_8 = 2u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_16 = 3u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_32 = 4u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_64 = 5u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_128 = 6u << SPI_CR1_BR_Pos,
                   SPI_BAUDRATEPRESCALER_256 = 7u << SPI_CR1_BR_Pos;
constexpr uint32_t SPI_FIRSTBIT_MSB = 0, SPI_FIRSTBIT_LSB = SPI_CR1_LSBFIRST;
constexpr uint32_t SPI_TIMODE_DISABLE = 0, SPI_TIMODE_ENABLE = SPI_CR2_FRF;
constexpr uint32_t SPI_CRCCALCULATION_DISABLE = 0, SPI_CRCCALCULATION_ENABLE = SPI_CR1_CRCEN;
constexpr uint32_t SPI_CRC_LENGTH_DATASIZE = 0, SPI_CRC_LENGTH_8BIT = 1, SPI_CRC_LENGTH_16BIT = 2;
constexpr uint32_t SPI_NSS_PULSE_DISABLE = 0, SPI_NSS_PULSE_ENABLE = SPI_CR2_NSSP;

constexpr uint32_t HAL_SPI_ERROR_NONE = 0, HAL_SPI_ERROR_MODF = 1u << 0,
                   HAL_SPI_ERROR_OVR = 1u << 2, HAL_SPI_ERROR_FLAG = 1u << 5;

struct SPI_InitTypeDef {
    uint32_t Mode, Direction, DataSize, CLKPolarity, CLKPhase, NSS, BaudRatePrescaler, FirstBit,
        TIMode, CRCCalculation, CRCPolynomial, CRCLength, NSSPMode;
};

enum HAL_SPI_StateTypeDef : int {
    HAL_SPI_STATE_RESET = 0,
    HAL_SPI_STATE_READY,
    HAL_SPI_STATE_BUSY,
    HAL_SPI_STATE_BUSY_TX,
    HAL_SPI_STATE_BUSY_RX,
    HAL_SPI_STATE_BUSY_TX_RX,
    HAL_SPI_STATE_ERROR,
};

struct SPI_HandleTypeDef {
    SPI_TypeDef *Instance;
    SPI_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_SPI_StateTypeDef State;
    volatile uint32_t ErrorCode;
};

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef *hspi);
HAL_StatusTypeDef HAL_SPI_DeInit(SPI_HandleTypeDef *hspi);
// Blocking transfers of `size` frames; frames of more than 8 bits take two bytes of the
// buffer each. Each returns once the last frame has left the unit.
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef *hspi, const uint8_t *data, uint16_t size,
                                   uint32_t timeout);
// Clocks out zero frames while it receives.
HAL_StatusTypeDef HAL_SPI_Receive(SPI_HandleTypeDef *hspi, uint8_t *data, uint16_t size,
                                  uint32_t timeout);
HAL_StatusTypeDef HAL_SPI_TransmitReceive(SPI_HandleTypeDef *hspi, const uint8_t *txData,
                                          uint8_t *rxData, uint16_t size, uint32_t timeout);

// Supplied by the firmware: pins and clocks of an SPI unit.
void HAL_SPI_MspInit(SPI_HandleTypeDef *hspi);
void HAL_SPI_MspDeInit(SPI_HandleTypeDef *hspi);

// The units' clock enables.
#define __HAL_RCC_SPI1_CLK_ENABLE() (RCC->APB2ENR |= RCC_APB2ENR_SPI1EN)
#define __HAL_RCC_SPI1_CLK_DISABLE() (RCC->APB2ENR &= ~RCC_APB2ENR_SPI1EN)
#define __HAL_RCC_SPI2_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_SPI2EN)
#define __HAL_RCC_SPI2_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_SPI2EN)
#define __HAL_RCC_SPI3_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_SPI3EN)
#define __HAL_RCC_SPI3_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_SPI3EN)
