// GPIO: pin set-up through HAL_GPIO_Init, pin reads, and the EXTI line callback.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint16_t GPIO_PIN_0 = 1u << 0, GPIO_PIN_1 = 1u << 1, GPIO_PIN_2 = 1u << 2,
                   GPIO_PIN_3 = 1u << 3, GPIO_PIN_4 = 1u << 4, GPIO_PIN_5 = 1u << 5,
                   GPIO_PIN_6 = 1u << 6, GPIO_PIN_7 = 1u << 7, GPIO_PIN_8 = 1u << 8,
                   GPIO_PIN_9 = 1u << 9, GPIO_PIN_10 = 1u << 10, GPIO_PIN_11 = 1u << 11,
                   GPIO_PIN_12 = 1u << 12, GPIO_PIN_13 = 1u << 13, GPIO_PIN_14 = 1u << 14,
                   GPIO_PIN_15 = 1u << 15;

// Modes: the low two bits are MODER's, bit 4 the open-drain output type, bits 16..21 the
// EXTI interrupt/event and edge selection, bit 3 the ADC connection of analog mode.
constexpr uint32_t GPIO_MODE_INPUT = 0x00000000u;
constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x00000001u;
constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x00000011u;
constexpr uint32_t GPIO_MODE_AF_PP = 0x00000002u;
constexpr uint32_t GPIO_MODE_AF_OD = 0x00000012u;
constexpr uint32_t GPIO_MODE_ANALOG = 0x00000003u;
constexpr uint32_t GPIO_MODE_ANALOG_ADC_CONTROL = 0x0000000Bu;
constexpr uint32_t GPIO_MODE_IT_RISING = 0x10110000u;
constexpr uint32_t GPIO_MODE_IT_FALLING = 0x10210000u;
constexpr uint32_t GPIO_MODE_IT_RISING_FALLING = 0x10310000u;

constexpr uint32_t GPIO_NOPULL = 0, GPIO_PULLUP = 1, GPIO_PULLDOWN = 2;
constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0, GPIO_SPEED_FREQ_MEDIUM = 1, GPIO_SPEED_FREQ_HIGH = 2,
                   GPIO_SPEED_FREQ_VERY_HIGH = 3;

constexpr uint32_t GPIO_AF4_I2C1 = 4, GPIO_AF5_SPI1 = 5, GPIO_AF5_SPI2 = 5, GPIO_AF6_SPI3 = 6,
                   GPIO_AF7_USART1 = 7, GPIO_AF7_USART2 = 7, GPIO_AF7_USART3 = 7,
                   GPIO_AF1_TIM1 = 1, GPIO_AF14_TIM16 = 14;

struct GPIO_InitTypeDef {
    uint32_t Pin, Mode, Pull, Speed, Alternate;
};

enum GPIO_PinState : int { GPIO_PIN_RESET = 0, GPIO_PIN_SET = 1 };

void HAL_GPIO_Init(GPIO_TypeDef *port, GPIO_InitTypeDef *init);
void HAL_GPIO_DeInit(GPIO_TypeDef *port, uint32_t pins);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *port, uint16_t pin);
void HAL_GPIO_WritePin(GPIO_TypeDef *port, uint16_t pin, GPIO_PinState state);
void HAL_GPIO_EXTI_IRQHandler(uint16_t pin);

// Supplied by the firmware.
void HAL_GPIO_EXTI_Callback(uint16_t pin);
