// Clock configuration through the RCC and FLASH registers, as the chip maker's HAL does.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

// The charge is simulated time passing, not just a counter, so a board event that falls due may be
// served before the caller touches its registers.
void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

// Encodes an APB divider for the three-bit prescaler fields of CFGR, where the top bit means
// "divide": /2 is 4 and /16 is 7. Anything else, /1 included, gives 0, which is undivided.
uint32_t ApbBits(uint32_t divider) {
    switch (divider) {
    case RCC_HCLK_DIV2: return 4;
    case RCC_HCLK_DIV4: return 5;
    case RCC_HCLK_DIV8: return 6;
    case RCC_HCLK_DIV16: return 7;
    default: return 0;
    }
}

}  // namespace

// An oscillator is touched when its bit is in OscillatorType, while the PLL goes by PLLState
// alone; a state that is neither ON nor OFF leaves it as it was. Ready flags are not polled here.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *init) {
    HalCall();
    uint32_t type = init->OscillatorType;
    if (type & RCC_OSCILLATORTYPE_MSI) {
        uint32_t cr = RCC->CR;
        if (init->MSIState == RCC_MSI_ON) {
            // Range (bits 4 to 7), the bit that makes this range count (bit 3) and the enable go
            // out in one write.
            cr = (cr & ~0xF0u) | (init->MSIClockRange & 0xF0u) | (1u << 3) | 1u;
        } else {
            cr &= ~1u;
        }
        RCC->CR = cr;
    }
    if (type & RCC_OSCILLATORTYPE_HSI) {
        if (init->HSIState == RCC_HSI_ON) RCC->CR |= 1u << 8;
        else RCC->CR &= ~(1u << 8);
    }
    if (type & RCC_OSCILLATORTYPE_LSE) {
        if (init->LSEState == RCC_LSE_ON) RCC->BDCR |= 1u;
        else RCC->BDCR &= ~1u;
    }
    if (init->PLL.PLLState == RCC_PLL_ON) {
        // The chip accepts new PLL factors just while the PLL is off, so it is stopped before
        // PLLCFGR is written and restarted after.
        RCC->CR &= ~(1u << 24);
        // R and Q are even dividers stored as half minus one: 2 becomes 0, 4 becomes 1, 8 becomes
        // 3. M is stored less one, N as it is.
        uint32_t r = (init->PLL.PLLR / 2 - 1) & 3u;
        uint32_t q = (init->PLL.PLLQ / 2 - 1) & 3u;
        RCC->PLLCFGR = (init->PLL.PLLSource & 3u) | (((init->PLL.PLLM - 1) & 7u) << 4) |
                       ((init->PLL.PLLN & 0x7Fu) << 8) | (q << 21) | (r << 25) | (1u << 24);
        RCC->CR |= 1u << 24;
    } else if (init->PLL.PLLState == RCC_PLL_OFF) {
        if (((RCC->CFGR >> 2) & 3u) == 3u) {
            return HAL_ERROR;  // the PLL drives the system clock
        }
        RCC->CR &= ~(1u << 24);
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *init, uint32_t latency) {
    HalCall();
    // Wait states go in before the clock switch, so a faster core clock never meets too short a
    // flash latency.
    FLASH->ACR = (FLASH->ACR & ~7u) | (latency & 7u);
    uint32_t cfgr = RCC->CFGR;
    if (init->ClockType & RCC_CLOCKTYPE_HCLK) {
        cfgr &= ~0xF0u;  // AHB undivided: the firmware only uses /1
    }
    if (init->ClockType & RCC_CLOCKTYPE_PCLK1) {
        cfgr = (cfgr & ~(7u << 8)) | (ApbBits(init->APB1CLKDivider) << 8);
    }
    if (init->ClockType & RCC_CLOCKTYPE_PCLK2) {
        cfgr = (cfgr & ~(7u << 11)) | (ApbBits(init->APB2CLKDivider) << 11);
    }
    if (init->ClockType & RCC_CLOCKTYPE_SYSCLK) {
        cfgr = (cfgr & ~3u) | (init->SYSCLKSource & 3u);
    }
    // One write applies all the dividers and the source together. It must precede the SysTick
    // set-up, which reads HCLK back: 80 MHz gives 80000 counts per millisecond.
    RCC->CFGR = cfgr;
    // The HAL keeps its 1 ms time base at the new clock.
    HAL_SYSTICK_Config(static_cast<uint32_t>(HAL_RCC_GetHCLKFreq() / 1000));
    return HAL_OK;
}

// Selections are plain values 0 to 3, shifted into place here; a constant already shifted to its
// field would be masked to 0.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef *init) {
    HalCall();
    uint32_t sel = init->PeriphClockSelection;
    uint32_t ccipr = RCC->CCIPR;
    if (sel & RCC_PERIPHCLK_USART1) ccipr = (ccipr & ~(3u << 0)) | ((init->Usart1ClockSelection & 3u) << 0);
    if (sel & RCC_PERIPHCLK_USART2) ccipr = (ccipr & ~(3u << 2)) | ((init->Usart2ClockSelection & 3u) << 2);
    if (sel & RCC_PERIPHCLK_USART3) ccipr = (ccipr & ~(3u << 4)) | ((init->Usart3ClockSelection & 3u) << 4);
    if (sel & RCC_PERIPHCLK_I2C1) ccipr = (ccipr & ~(3u << 12)) | ((init->I2c1ClockSelection & 3u) << 12);
    if (sel & RCC_PERIPHCLK_ADC) ccipr = (ccipr & ~(3u << 28)) | ((init->AdcClockSelection & 3u) << 28);
    if (sel & RCC_PERIPHCLK_RNG) ccipr = (ccipr & ~(3u << 26)) | ((init->RngClockSelection & 3u) << 26);
    RCC->CCIPR = ccipr;
    if (sel & RCC_PERIPHCLK_RTC) {
        // The RTC source sits in the backup domain, which on the chip takes writes once
        // HAL_PWR_EnableBkUpAccess has been called.
        RCC->BDCR = (RCC->BDCR & ~(3u << 8)) | ((init->RTCClockSelection & 3u) << 8);
    }
    return HAL_OK;
}

uint32_t HAL_RCC_GetHCLKFreq(void) { return static_cast<uint32_t>(TheMcu().rcc.HclkHz()); }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return static_cast<uint32_t>(TheMcu().rcc.Pclk1Hz()); }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return static_cast<uint32_t>(TheMcu().rcc.Pclk2Hz()); }
void HAL_RCCEx_EnableMSIPLLMode(void) { RCC->CR |= 1u << 2; }

HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t scale) {
    HalCall();
    // `scale` is the unshifted field value: 1 is stored as 0x200.
    PWR->CR1 = (PWR->CR1 & ~(3u << 9)) | ((scale & 3u) << 9);
    return HAL_OK;
}

void HAL_PWR_EnableBkUpAccess(void) { PWR->CR1 |= 1u << 8; }
