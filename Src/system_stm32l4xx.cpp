// Clock set-up at power-on.
#include "system_stm32l4xx.h"

#include "stm32l4xx_hal.h"

// Brings the chip from its reset clock to full speed in one pass: oscillators first, then the bus
// dividers, then the kernel clock of each peripheral, and last the crystal trimming and the
// millisecond tick. Each stage uses clocks that an earlier one started.
uint32_t SystemCoreClock = 4000000;  // MSI at 4 MHz out of reset

void SystemClock_Config(void) {
    // The crystal's enable bit and the RTC clock choice sit in the backup domain, which is
    // write-protected after reset.
    HAL_PWR_EnableBkUpAccess();
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_MSI;
    osc.LSEState = RCC_LSE_ON;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    osc.MSIState = RCC_MSI_ON;
    osc.MSICalibrationValue = RCC_MSICALIBRATION_DEFAULT;
    osc.MSIClockRange = RCC_MSIRANGE_11;
    // Leaves the PLL configuration untouched; the core runs straight from the MSI.
    osc.PLL.PLLState = RCC_PLL_NONE;
    if (HAL_RCC_OscConfig(&osc) != HAL_OK) BoardHalt("oscillator set-up failed");

    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_MSI;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV2;
    clk.APB2CLKDivider = RCC_HCLK_DIV4;
    // At 48 MHz flash reads need two wait states. APB1 gets 24 MHz and APB2 12 MHz.
    if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2) != HAL_OK) BoardHalt("clock set-up failed");

    RCC_PeriphCLKInitTypeDef periph = {};
    periph.PeriphClockSelection = RCC_PERIPHCLK_RTC | RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_USART2 |
                                  RCC_PERIPHCLK_USART3 | RCC_PERIPHCLK_I2C1 | RCC_PERIPHCLK_RNG |
                                  RCC_PERIPHCLK_ADC;
    periph.Usart1ClockSelection = RCC_USART1CLKSOURCE_HSI;
    periph.Usart2ClockSelection = RCC_USART2CLKSOURCE_HSI;
    periph.Usart3ClockSelection = RCC_USART3CLKSOURCE_HSI;
    periph.I2c1ClockSelection = RCC_I2C1CLKSOURCE_HSI;
    periph.RTCClockSelection = RCC_RTCCLKSOURCE_LSE;
    // Range 11 makes this the 48 MHz that the RNG runs from.
    periph.RngClockSelection = RCC_RNGCLKSOURCE_MSI;
    periph.AdcClockSelection = RCC_ADCCLKSOURCE_SYSCLK;
    if (HAL_RCCEx_PeriphCLKConfig(&periph) != HAL_OK) BoardHalt("peripheral clock set-up failed");
    if (HAL_PWREx_ControlVoltageScaling(PWR_REGULATOR_VOLTAGE_SCALE1) != HAL_OK) BoardHalt("voltage scaling failed");

    HAL_RCCEx_EnableMSIPLLMode();  // the crystal trims the MSI
    SystemCoreClock = HAL_RCC_GetHCLKFreq();
    // 48000000 / 1000 = 48000 core cycles per tick, so 1 ms.
    HAL_SYSTICK_Config(SystemCoreClock / 1000);
    // Lowest priority: the console interrupt, at 0, can preempt the tick.
    HAL_NVIC_SetPriority(SysTick_IRQn, 15, 0);
}
