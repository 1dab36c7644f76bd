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

void HAL_RTC_MspInit(RTC_HandleTypeDef *hrtc) {
    if (hrtc->Instance == RTC) {
        // Its clock, the 32.768 kHz crystal, was chosen at start-up; the wake-up interrupt
        // ends a timed sleep.
        __HAL_RCC_RTC_ENABLE();
        HAL_NVIC_SetPriority(RTC_WKUP_IRQn, 1, 0);
    }
}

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

namespace {

// The pins of each SPI unit, all in one port: SPI1 on PA6 (MISO), PA7 (MOSI) and PB3 (SCK),
// SPI2 on PB13-PB15, SPI3 on PC10-PC12.
void SpiPins(GPIO_TypeDef *port, uint32_t pins, uint32_t alternate) {
    GPIO_InitTypeDef gpio = {};
    gpio.Pin = pins;
    gpio.Mode = GPIO_MODE_AF_PP;
    gpio.Pull = GPIO_NOPULL;
    gpio.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    gpio.Alternate = alternate;
    HAL_GPIO_Init(port, &gpio);
}

}  // namespace

void HAL_SPI_MspInit(SPI_HandleTypeDef *hspi) {
    if (hspi->Instance == SPI1) {
        __HAL_RCC_SPI1_CLK_ENABLE();
        SpiPins(GPIOA, GPIO_PIN_6 | GPIO_PIN_7, GPIO_AF5_SPI1);
        SpiPins(GPIOB, GPIO_PIN_3, GPIO_AF5_SPI1);
    } else if (hspi->Instance == SPI2) {
        __HAL_RCC_SPI2_CLK_ENABLE();
        SpiPins(GPIOB, GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15, GPIO_AF5_SPI2);
    } else if (hspi->Instance == SPI3) {
        __HAL_RCC_SPI3_CLK_ENABLE();
        SpiPins(GPIOC, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12, GPIO_AF6_SPI3);
    }
}

void HAL_SPI_MspDeInit(SPI_HandleTypeDef *hspi) {
    if (hspi->Instance == SPI1) {
        __HAL_RCC_SPI1_CLK_DISABLE();
        HAL_GPIO_DeInit(GPIOA, GPIO_PIN_6 | GPIO_PIN_7);
        HAL_GPIO_DeInit(GPIOB, GPIO_PIN_3);
    } else if (hspi->Instance == SPI2) {
        __HAL_RCC_SPI2_CLK_DISABLE();
        HAL_GPIO_DeInit(GPIOB, GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15);
    } else if (hspi->Instance == SPI3) {
        __HAL_RCC_SPI3_CLK_DISABLE();
        HAL_GPIO_DeInit(GPIOC, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12);
    }
}
