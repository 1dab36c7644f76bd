// Pins, clocks and interrupt priorities of the peripherals, called by the HAL from
// each set-up and release function.
#include "stm32l4xx_hal_msp.h"

#include "External.h"
#include "stm32l4xx_hal.h"

void HAL_MspInit(void) {
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    __HAL_RCC_PWR_CLK_ENABLE();
}

void HAL_UART_MspInit(UART_HandleTypeDef *huart) {
    GPIO_InitTypeDef gpio = {};
    if (huart->Instance == USART2) {
        // Console: PA2 transmit, PA3 receive.
        __HAL_RCC_USART2_CLK_ENABLE();
        __HAL_RCC_GPIOA_CLK_ENABLE();
        gpio.Pin = GPIO_PIN_2 | GPIO_PIN_3;
        gpio.Mode = GPIO_MODE_AF_PP;
        gpio.Pull = GPIO_PULLUP;
        gpio.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
        gpio.Alternate = GPIO_AF7_USART2;
        HAL_GPIO_Init(GPIOA, &gpio);
        HAL_NVIC_SetPriority(USART2_IRQn, 0, 0);
        HAL_NVIC_EnableIRQ(USART2_IRQn);
    }
}

void HAL_UART_MspDeInit(UART_HandleTypeDef *huart) {
    if (huart->Instance == USART2) {
        __HAL_RCC_USART2_CLK_DISABLE();
        HAL_GPIO_DeInit(GPIOA, GPIO_PIN_2 | GPIO_PIN_3);
        HAL_NVIC_DisableIRQ(USART2_IRQn);
    }
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim) {
    if (htim->Instance == TIM2) {
        __HAL_RCC_TIM2_CLK_ENABLE();
    }
}

void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef *htim) { (void)htim; }

void HAL_RNG_MspInit(RNG_HandleTypeDef *hrng) {
    if (hrng->Instance == RNG) {
        __HAL_RCC_RNG_CLK_ENABLE();  // its kernel clock, the MSI, is chosen at start-up
    }
}

void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc) {
    if (hadc->Instance == ADC1) {
        __HAL_RCC_ADC_CLK_ENABLE();  // its pins are set up by SETPIN AIN
    }
}

void HAL_DAC_MspInit(DAC_HandleTypeDef *hdac) {
    if (hdac->Instance == DAC1) {
        // Outputs on PA4 (pin 20, channel 1) and PA5 (pin 21, channel 2), analog without
        // pull. A pin configured for something else keeps that until it is made a DAC pin.
        __HAL_RCC_DAC1_CLK_ENABLE();
        GPIO_InitTypeDef gpio = {};
        gpio.Pin = (ExtCurrentConfig[20] == EXT_OFF ? GPIO_PIN_4 : 0) |
                   (ExtCurrentConfig[21] == EXT_OFF ? GPIO_PIN_5 : 0);
        gpio.Mode = GPIO_MODE_ANALOG;
        gpio.Pull = GPIO_NOPULL;
        if (gpio.Pin) HAL_GPIO_Init(GPIOA, &gpio);
    }
}
