// ADC set-up and single conversions through the ADC1 registers: leave deep power-down,
// start the regulator, calibrate, enable, select the channel, start and poll.
#include <string>

#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

// The firmware's hook; referenced weakly so that the board links before it exists.
void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc) __attribute__((weak));

namespace {

void HalCall() {
    TheMcu().Charge(TheMcu().profile.halCycles);
}

// A software delay loop of `us` microseconds at the current core clock.
void SpinMicroseconds(uint32_t us) {
    sim::Mcu &mcu = TheMcu();
    mcu.Charge(static_cast<uint32_t>((mcu.CoreHz() * us + 999'999) / 1'000'000));
}

constexpr uint32_t kEnableTimeoutMs = 2, kDisableTimeoutMs = 2, kCalibrationTimeoutMs = 10;

// Polls until `done` holds or `ms` HAL ticks have passed. A time-out is measured on the
// tick; a tick that cannot move (SysTick off or masked) would make the chip wait for
// ever, which the board reports rather than hang.
template <typename Done>
HAL_StatusTypeDef PollFor(Done done, uint32_t ms, const char *what) {
    uint32_t start = HAL_GetTick();
    sim::Time deadline = sim::Now() + (static_cast<sim::Time>(ms) + 2) * sim::kMillisecond;
    while (!done()) {
        uint32_t elapsed = HAL_GetTick() - start;
        if (ms != HAL_MAX_DELAY && elapsed > ms) {
            return done() ? HAL_OK : HAL_TIMEOUT;
        }
        if (ms != HAL_MAX_DELAY && sim::Now() > deadline && elapsed == 0) {
            BoardHalt(
                (std::string(what) + " times out on the HAL tick, which does not run").c_str());
        }
    }
    return HAL_OK;
}

bool Converting(const ADC_TypeDef *adc) {
    return adc->CR & (ADC_CR_ADSTART | ADC_CR_JADSTART);
}

HAL_StatusTypeDef Enable(ADC_TypeDef *adc) {
    if (adc->CR & ADC_CR_ADEN) return HAL_OK;
    adc->ISR = ADC_ISR_ADRDY;  // clear a stale ready flag
    adc->CR = adc->CR | ADC_CR_ADEN;
    return PollFor([adc] { return (adc->ISR & ADC_ISR_ADRDY) != 0; }, kEnableTimeoutMs,
                   "enabling the ADC");
}

HAL_StatusTypeDef Disable(ADC_TypeDef *adc) {
    if (!(adc->CR & ADC_CR_ADEN)) return HAL_OK;
    if (Converting(adc)) return HAL_ERROR;
    adc->CR = adc->CR | ADC_CR_ADDIS;
    HAL_StatusTypeDef status = PollFor([adc] { return (adc->CR & ADC_CR_ADEN) == 0; },
                                       kDisableTimeoutMs, "disabling the ADC");
    adc->ISR = ADC_ISR_ADRDY;
    return status;
}

bool ValidChannel(uint32_t code) {
    uint32_t n = AdcChannelNumber(code);
    if (code == ADC_CHANNEL_VREFINT || code == ADC_CHANNEL_TEMPSENSOR || code == ADC_CHANNEL_VBAT)
        return true;
    return n >= 1 && n <= 16 && code == AdcChannelCode(n);
}

}  // namespace

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef *hadc) {
    HalCall();
    if (!hadc || hadc->Instance != ADC1) return HAL_ERROR;
    const ADC_InitTypeDef &in = hadc->Init;
    if (in.ContinuousConvMode || in.DMAContinuousRequests ||
        in.ExternalTrigConv != ADC_SOFTWARE_START || (in.ScanConvMode && in.NbrOfConversion != 1)) {
        sim::Unmodelled("HAL_ADC_Init with other than one software-started conversion");
        return HAL_ERROR;
    }
    if (hadc->State == HAL_ADC_STATE_RESET) {
        hadc->ErrorCode = 0;
        hadc->Lock = HAL_UNLOCKED;
        if (!HAL_ADC_MspInit) {
            sim::Unmodelled("HAL_ADC_Init: the firmware has no HAL_ADC_MspInit");
            return HAL_ERROR;
        }
        HAL_ADC_MspInit(hadc);
    }
    ADC_TypeDef *adc = hadc->Instance;
    if (Converting(adc)) {
        hadc->State = HAL_ADC_STATE_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    // Out of deep power-down, then the regulator, which needs 20 us to settle.
    if (!(adc->CR & ADC_CR_ADVREGEN)) {
        adc->CR = adc->CR & ~ADC_CR_DEEPPWD;
        adc->CR = adc->CR | ADC_CR_ADVREGEN;
        SpinMicroseconds(20);
    }
    if (!(adc->CR & ADC_CR_ADVREGEN)) {  // the write did not take: no clock to the ADC
        hadc->State = HAL_ADC_STATE_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    // The clock can change only while the ADC is disabled.
    if (!(adc->CR & ADC_CR_ADEN)) {
        ADC1_COMMON->CCR = (ADC1_COMMON->CCR & ~(ADC_CCR_CKMODE | ADC_CCR_PRESC)) |
                           (in.ClockPrescaler & (ADC_CCR_CKMODE | ADC_CCR_PRESC));
    }
    uint32_t cfgr = in.Resolution | in.DataAlign | in.Overrun |
                    (in.DiscontinuousConvMode ? ADC_CFGR_DISCEN : 0) |
                    (in.LowPowerAutoWait ? ADC_CFGR_AUTDLY : 0);
    adc->CFGR = (adc->CFGR & ADC_CFGR_JQDIS) | cfgr;
    adc->CFGR2 = in.OversamplingMode
                     ? ADC_CFGR2_ROVSE | in.Oversampling.Ratio | in.Oversampling.RightBitShift |
                           in.Oversampling.TriggeredMode | in.Oversampling.OversamplingStopReset
                     : 0;
    adc->SQR1 = adc->SQR1 & ~ADC_SQR1_L;
    hadc->ErrorCode = 0;
    hadc->State = HAL_ADC_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef *hadc,
                                        const ADC_ChannelConfTypeDef *config) {
    HalCall();
    if (!ValidChannel(config->Channel) || config->Rank < 1 || config->Rank > 16 ||
        config->SamplingTime > 7 ||
        (config->SingleDiff != ADC_SINGLE_ENDED && config->SingleDiff != ADC_DIFFERENTIAL_ENDED)) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        return HAL_ERROR;
    }
    if (config->OffsetNumber != ADC_OFFSET_NONE && config->Offset != 0) {
        sim::Unmodelled("ADC offset correction");
        return HAL_ERROR;
    }
    ADC_TypeDef *adc = hadc->Instance;
    if (Converting(adc)) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        return HAL_ERROR;
    }
    uint32_t n = AdcChannelNumber(config->Channel);
    bool differential = config->SingleDiff == ADC_DIFFERENTIAL_ENDED;
    if (differential && (n == 0 || n >= 16 || (config->Channel >> 31))) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        return HAL_ERROR;  // the pairs are channel i against i + 1, pins only
    }
    // Rank r of the regular sequence: SQR1 holds ranks 1..4 after L, the others five each.
    uint32_t rank = config->Rank;
    uint32_t sqrIndex = rank < 5 ? 0 : (rank - 5) / 5 + 1;
    uint32_t shift = 6 * (rank < 5 ? rank : (rank - 5) % 5);
    Reg32 &sqr = sqrIndex == 0   ? adc->SQR1
                 : sqrIndex == 1 ? adc->SQR2
                 : sqrIndex == 2 ? adc->SQR3
                                 : adc->SQR4;
    sqr = (sqr & ~(0x1Fu << shift)) | (n << shift);
    Reg32 &smpr = n <= 9 ? adc->SMPR1 : adc->SMPR2;
    uint32_t smpShift = 3 * (n <= 9 ? n : n - 10);
    smpr = (smpr & ~(7u << smpShift)) | (config->SamplingTime << smpShift);
    // The input mode can change only while the ADC is disabled.
    if (((adc->DIFSEL >> n) & 1u) != (differential ? 1u : 0u)) {
        if (Disable(adc) != HAL_OK) {
            hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
            return HAL_ERROR;
        }
        adc->DIFSEL = (adc->DIFSEL & ~(1u << n)) | (differential ? 1u << n : 0);
    }
    // Internal channels: switch their path on; the temperature sensor needs 120 us.
    uint32_t path = config->Channel == ADC_CHANNEL_VREFINT      ? ADC_CCR_VREFEN
                    : config->Channel == ADC_CHANNEL_TEMPSENSOR ? ADC_CCR_TSEN
                    : config->Channel == ADC_CHANNEL_VBAT       ? ADC_CCR_VBATEN
                                                                : 0;
    if (path && !(ADC1_COMMON->CCR & path)) {
        ADC1_COMMON->CCR = ADC1_COMMON->CCR | path;
        if (path == ADC_CCR_TSEN) SpinMicroseconds(120);
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef *hadc, uint32_t singleDiff) {
    HalCall();
    if (singleDiff != ADC_SINGLE_ENDED && singleDiff != ADC_DIFFERENTIAL_ENDED) return HAL_ERROR;
    ADC_TypeDef *adc = hadc->Instance;
    if (Disable(adc) != HAL_OK) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    uint32_t cr = adc->CR & ~ADC_CR_ADCALDIF;
    adc->CR = cr | (singleDiff == ADC_DIFFERENTIAL_ENDED ? ADC_CR_ADCALDIF : 0);
    adc->CR = adc->CR | ADC_CR_ADCAL;
    HAL_StatusTypeDef status = PollFor([adc] { return (adc->CR & ADC_CR_ADCAL) == 0; },
                                       kCalibrationTimeoutMs, "HAL_ADCEx_Calibration_Start");
    if (status != HAL_OK) hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
    return status;
}

HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef *hadc) {
    HalCall();
    ADC_TypeDef *adc = hadc->Instance;
    if (Converting(adc)) return HAL_BUSY;
    if (Enable(adc) != HAL_OK) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    adc->ISR = ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_EOSMP | ADC_ISR_OVR;
    hadc->State =
        (hadc->State & ~(HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_REG_OVR)) |
        HAL_ADC_STATE_REG_BUSY;
    adc->CR = adc->CR | ADC_CR_ADSTART;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef *hadc, uint32_t timeoutMs) {
    HalCall();
    ADC_TypeDef *adc = hadc->Instance;
    uint32_t flag = hadc->Init.EOCSelection == ADC_EOC_SEQ_CONV ? ADC_ISR_EOS : ADC_ISR_EOC;
    if (PollFor([adc, flag] { return (adc->ISR & flag) != 0; }, timeoutMs,
                "HAL_ADC_PollForConversion") != HAL_OK) {
        hadc->State = hadc->State | HAL_ADC_STATE_TIMEOUT;
        return HAL_TIMEOUT;
    }
    // The end-of-conversion flag stays for the data read to clear; the others go now.
    adc->ISR = ADC_ISR_EOSMP | (flag == ADC_ISR_EOS ? ADC_ISR_EOS | ADC_ISR_EOC : ADC_ISR_EOS);
    hadc->State =
        (hadc->State & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_READY;
    return HAL_OK;
}

uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef *hadc) {
    HalCall();
    return hadc->Instance->DR;
}
