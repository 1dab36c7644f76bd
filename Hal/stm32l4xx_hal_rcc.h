// Clock configuration: oscillators, the PLL, bus dividers, peripheral kernel clocks,
// and the peripheral clock enables.
#pragma once

#include "stm32l4xx_hal_def.h"

// One bit for each oscillator, so several can be ORed into OscillatorType: HSI with LSE is 0x2 |
// 0x4 = 0x6.
constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0;
constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x1;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x2;
constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x4;
constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x8;
constexpr uint32_t RCC_OSCILLATORTYPE_MSI = 0x10;

constexpr uint32_t RCC_HSI_OFF = 0, RCC_HSI_ON = 1;
constexpr uint32_t RCC_LSE_OFF = 0, RCC_LSE_ON = 1;
constexpr uint32_t RCC_MSI_OFF = 0, RCC_MSI_ON = 1;
constexpr uint32_t RCC_HSICALIBRATION_DEFAULT = 16;
constexpr uint32_t RCC_MSICALIBRATION_DEFAULT = 0;

// MSI ranges 0..11 (100 kHz .. 48 MHz); the value is the range number shifted into ICSCR.
constexpr uint32_t RCC_MSIRANGE_0 = 0u << 4, RCC_MSIRANGE_1 = 1u << 4, RCC_MSIRANGE_2 = 2u << 4,
                   RCC_MSIRANGE_3 = 3u << 4, RCC_MSIRANGE_4 = 4u << 4, RCC_MSIRANGE_5 = 5u << 4,
                   RCC_MSIRANGE_6 = 6u << 4, RCC_MSIRANGE_7 = 7u << 4, RCC_MSIRANGE_8 = 8u << 4,
                   RCC_MSIRANGE_9 = 9u << 4, RCC_MSIRANGE_10 = 10u << 4,
                   RCC_MSIRANGE_11 = 11u << 4;

// NONE differs from OFF: in the HAL it leaves the PLL as it is, so a zeroed RCC_OscInitTypeDef
// does not ask for a running PLL to be stopped.
constexpr uint32_t RCC_PLL_NONE = 0, RCC_PLL_OFF = 1, RCC_PLL_ON = 2;
constexpr uint32_t RCC_PLLSOURCE_NONE = 0, RCC_PLLSOURCE_MSI = 1, RCC_PLLSOURCE_HSI = 2;
// Plain divisors, not register codes: the PLLR field of PLLCFGR holds divisor / 2 - 1, so dividing
// by 4 is stored as 1.
constexpr uint32_t RCC_PLLP_DIV7 = 7, RCC_PLLQ_DIV2 = 2, RCC_PLLR_DIV2 = 2, RCC_PLLR_DIV4 = 4;

// The source is divided by PLLM, multiplied by PLLN, then divided by PLLR for the system clock: a
// 4 MHz source with 1, 40 and 2 gives 4 / 1 * 40 / 2 = 80 MHz. PLLP and PLLQ divide the same
// multiplied clock for other outputs.
struct RCC_PLLInitTypeDef {
    uint32_t PLLState, PLLSource, PLLM, PLLN, PLLP, PLLQ, PLLR;
};

// OscillatorType decides which of the state fields count, so a field filled in without its bit has
// no effect. The PLL has no such bit and goes by PLL.PLLState.
struct RCC_OscInitTypeDef {
    uint32_t OscillatorType;
    uint32_t HSEState, LSEState, HSIState, HSICalibrationValue, LSIState, MSIState,
        MSICalibrationValue, MSIClockRange, HSI48State;
    RCC_PLLInitTypeDef PLL;
};

constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1, RCC_CLOCKTYPE_HCLK = 0x2,
                   RCC_CLOCKTYPE_PCLK1 = 0x4, RCC_CLOCKTYPE_PCLK2 = 0x8;
// The same numbers as the SW field of CFGR. The chosen source must already be running and stable,
// so HAL_RCC_OscConfig comes before HAL_RCC_ClockConfig.
constexpr uint32_t RCC_SYSCLKSOURCE_MSI = 0, RCC_SYSCLKSOURCE_HSI = 1, RCC_SYSCLKSOURCE_HSE = 2,
                   RCC_SYSCLKSOURCE_PLLCLK = 3;
constexpr uint32_t RCC_SYSCLK_DIV1 = 1;
// Shared by the AHB and both APB dividers. These are divisors, unlike the PPRE fields of CFGR,
// where code 4 means division by 2.
constexpr uint32_t RCC_HCLK_DIV1 = 1, RCC_HCLK_DIV2 = 2, RCC_HCLK_DIV4 = 4, RCC_HCLK_DIV8 = 8,
                   RCC_HCLK_DIV16 = 16;
// Wait states for flash reads. The count must suit the faster of the old and new clocks: raise it
// before HCLK goes up and lower it only after HCLK has come down, or instruction fetches can fail.
constexpr uint32_t FLASH_LATENCY_0 = 0, FLASH_LATENCY_1 = 1, FLASH_LATENCY_2 = 2,
                   FLASH_LATENCY_3 = 3, FLASH_LATENCY_4 = 4;

struct RCC_ClkInitTypeDef {
    uint32_t ClockType, SYSCLKSource, AHBCLKDivider, APB1CLKDivider, APB2CLKDivider;
};

// Bits ORed into PeriphClockSelection to pick the source fields that apply: USART1 with the ADC is
// 0x1 | 0x4000 = 0x4001.
constexpr uint32_t RCC_PERIPHCLK_USART1 = 1u << 0, RCC_PERIPHCLK_USART2 = 1u << 1,
                   RCC_PERIPHCLK_USART3 = 1u << 2, RCC_PERIPHCLK_I2C1 = 1u << 6,
                   RCC_PERIPHCLK_RTC = 1u << 17, RCC_PERIPHCLK_RNG = 1u << 18,
                   RCC_PERIPHCLK_ADC = 1u << 14;
// Each value has meaning only in its own field: 3 is the MSI for the RNG but SYSCLK for the ADC. A
// USART or I2C1 fed from the HSI keeps its bit rate when the system clock changes.
constexpr uint32_t RCC_USART1CLKSOURCE_HSI = 2, RCC_USART2CLKSOURCE_HSI = 2,
                   RCC_USART3CLKSOURCE_HSI = 2, RCC_I2C1CLKSOURCE_HSI = 2,
                   RCC_RTCCLKSOURCE_LSE = 1, RCC_RNGCLKSOURCE_MSI = 3,
                   RCC_ADCCLKSOURCE_SYSCLK = 3;

struct RCC_PeriphCLKInitTypeDef {
    uint32_t PeriphClockSelection;
    uint32_t Usart1ClockSelection, Usart2ClockSelection, Usart3ClockSelection,
        I2c1ClockSelection, RTCClockSelection, RngClockSelection, AdcClockSelection;
};

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *init);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *init, uint32_t latency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef *init);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
// Locks the MSI to the LSE to improve its accuracy, so the LSE must be running first.
void HAL_RCCEx_EnableMSIPLLMode(void);

// Peripheral clock enables are register writes, as on the chip.
#define __HAL_RCC_GPIOA_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_GPIOAEN)
// A port's registers do not take writes while its clock is off, so the enable must come before
// HAL_GPIO_Init.
#define __HAL_RCC_GPIOB_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_GPIODEN)
#define __HAL_RCC_GPIOH_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_GPIOHEN)
#define __HAL_RCC_RNG_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_RNGEN)
// Stopping the clock does not reset the port: its settings are still there when the clock returns.
#define __HAL_RCC_GPIOB_CLK_DISABLE() (RCC->AHB2ENR &= ~RCC_AHB2ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_DISABLE() (RCC->AHB2ENR &= ~RCC_AHB2ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_DISABLE() (RCC->AHB2ENR &= ~RCC_AHB2ENR_GPIODEN)
#define __HAL_RCC_GPIOH_CLK_DISABLE() (RCC->AHB2ENR &= ~RCC_AHB2ENR_GPIOHEN)
#define __HAL_RCC_TIM2_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_TIM2EN)
#define __HAL_RCC_TIM6_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_TIM6EN)
#define __HAL_RCC_TIM6_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_TIM6EN)
#define __HAL_RCC_USART2_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_USART2EN)
#define __HAL_RCC_USART2_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_USART2EN)
#define __HAL_RCC_USART3_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_USART3EN)
#define __HAL_RCC_USART3_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_USART3EN)
// USART1 sits on APB2, so its enable bit is in a different register from those of USART2 and
// USART3.
#define __HAL_RCC_USART1_CLK_ENABLE() (RCC->APB2ENR |= RCC_APB2ENR_USART1EN)
#define __HAL_RCC_USART1_CLK_DISABLE() (RCC->APB2ENR &= ~RCC_APB2ENR_USART1EN)
#define __HAL_RCC_PWR_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_PWREN)
// SYSCFG holds the routing of port pins to EXTI lines, so it needs its clock before a pin
// interrupt is set up.
#define __HAL_RCC_SYSCFG_CLK_ENABLE() (RCC->APB2ENR |= RCC_APB2ENR_SYSCFGEN)
