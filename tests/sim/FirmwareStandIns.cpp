// The firmware's side of the HAL (callbacks and MSP hooks), which the model tests run
// without. Weak, so that a test that needs one of them to do something defines it again.
#include "stm32l4xx_hal.h"

#define STAND_IN __attribute__((weak))

STAND_IN void HAL_MspInit(void) {}
STAND_IN void HAL_SYSTICK_Callback(void) {}
STAND_IN void HAL_GPIO_EXTI_Callback(uint16_t) {}
STAND_IN void HAL_UART_MspInit(UART_HandleTypeDef *) {}
STAND_IN void HAL_UART_MspDeInit(UART_HandleTypeDef *) {}
STAND_IN void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *) {}
STAND_IN void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef *) {}
STAND_IN void HAL_SPI_MspInit(SPI_HandleTypeDef *) {}
STAND_IN void HAL_SPI_MspDeInit(SPI_HandleTypeDef *) {}
STAND_IN void HAL_RNG_MspInit(RNG_HandleTypeDef *) {}
STAND_IN void HAL_RTC_MspInit(RTC_HandleTypeDef *) {}
