// ADC: one-time set-up of ADC1, channel selection and single software-started
// conversions, used by the pin functions (analog inputs, DIFF, and the internal
// reference, temperature and battery measurements).
#pragma once

#include "stm32l4xx_hal_def.h"

// Clock: synchronous from HCLK (the "PCLK" names are the HAL's), or the asynchronous
// kernel clock through a prescaler. The values are CCR's CKMODE and PRESC fields.
constexpr uint32_t ADC_CLOCK_ASYNC_DIV1 = 0u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_ASYNC_DIV2 = 1u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_ASYNC_DIV4 = 2u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_ASYNC_DIV8 = 4u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_ASYNC_DIV16 = 7u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_ASYNC_DIV256 = 11u << ADC_CCR_PRESC_Pos,
                   ADC_CLOCK_SYNC_PCLK_DIV1 = 1u << ADC_CCR_CKMODE_Pos,
                   ADC_CLOCK_SYNC_PCLK_DIV2 = 2u << ADC_CCR_CKMODE_Pos,
                   ADC_CLOCK_SYNC_PCLK_DIV4 = 3u << ADC_CCR_CKMODE_Pos;

constexpr uint32_t ADC_RESOLUTION_12B = 0u << ADC_CFGR_RES_Pos,
                   ADC_RESOLUTION_10B = 1u << ADC_CFGR_RES_Pos,
                   ADC_RESOLUTION_8B = 2u << ADC_CFGR_RES_Pos,
                   ADC_RESOLUTION_6B = 3u << ADC_CFGR_RES_Pos;
constexpr uint32_t ADC_DATAALIGN_RIGHT = 0, ADC_DATAALIGN_LEFT = ADC_CFGR_ALIGN;
constexpr uint32_t ADC_SCAN_DISABLE = 0, ADC_SCAN_ENABLE = 1;
constexpr uint32_t ADC_EOC_SINGLE_CONV = ADC_ISR_EOC, ADC_EOC_SEQ_CONV = ADC_ISR_EOS;
// Conversions started by software (no trigger); outside the EXTSEL field on purpose.
constexpr uint32_t ADC_SOFTWARE_START = 1u << 16;
constexpr uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = 0;
constexpr uint32_t ADC_OVR_DATA_PRESERVED = 0, ADC_OVR_DATA_OVERWRITTEN = ADC_CFGR_OVRMOD;

// Regular oversampling: the ratio (CFGR2.OVSR) and the right shift of the sum (OVSS).
constexpr uint32_t ADC_OVERSAMPLING_RATIO_2 = 0u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_4 = 1u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_8 = 2u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_16 = 3u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_32 = 4u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_64 = 5u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_128 = 6u << ADC_CFGR2_OVSR_Pos,
                   ADC_OVERSAMPLING_RATIO_256 = 7u << ADC_CFGR2_OVSR_Pos;
constexpr uint32_t ADC_RIGHTBITSHIFT_NONE = 0u << ADC_CFGR2_OVSS_Pos,
                   ADC_RIGHTBITSHIFT_1 = 1u << ADC_CFGR2_OVSS_Pos,
                   ADC_RIGHTBITSHIFT_2 = 2u << ADC_CFGR2_OVSS_Pos,
                   ADC_RIGHTBITSHIFT_3 = 3u << ADC_CFGR2_OVSS_Pos,
                   ADC_RIGHTBITSHIFT_4 = 4u << ADC_CFGR2_OVSS_Pos,
                   ADC_RIGHTBITSHIFT_8 = 8u << ADC_CFGR2_OVSS_Pos;
constexpr uint32_t ADC_TRIGGEREDMODE_SINGLE_TRIGGER = 0,
                   ADC_TRIGGEREDMODE_MULTI_TRIGGER = ADC_CFGR2_TROVS;
constexpr uint32_t ADC_REGOVERSAMPLING_CONTINUED_MODE = 0,
                   ADC_REGOVERSAMPLING_RESUMED_MODE = ADC_CFGR2_ROVSM;

// Channel codes: the channel number in bits 26..30, its bit in bits 0..18, and bit 31
// for the internal channels (whose paths the configuration switches on).
constexpr uint32_t AdcChannelCode(uint32_t n, bool internal = false) {
    return (n << 26) | (1u << n) | (internal ? 1u << 31 : 0);
}
constexpr uint32_t ADC_CHANNEL_1 = AdcChannelCode(1), ADC_CHANNEL_2 = AdcChannelCode(2),
                   ADC_CHANNEL_3 = AdcChannelCode(3), ADC_CHANNEL_4 = AdcChannelCode(4),
                   ADC_CHANNEL_5 = AdcChannelCode(5), ADC_CHANNEL_6 = AdcChannelCode(6),
                   ADC_CHANNEL_7 = AdcChannelCode(7), ADC_CHANNEL_8 = AdcChannelCode(8),
                   ADC_CHANNEL_9 = AdcChannelCode(9), ADC_CHANNEL_10 = AdcChannelCode(10),
                   ADC_CHANNEL_11 = AdcChannelCode(11), ADC_CHANNEL_12 = AdcChannelCode(12),
                   ADC_CHANNEL_13 = AdcChannelCode(13), ADC_CHANNEL_14 = AdcChannelCode(14),
                   ADC_CHANNEL_15 = AdcChannelCode(15), ADC_CHANNEL_16 = AdcChannelCode(16);
constexpr uint32_t ADC_CHANNEL_VREFINT = AdcChannelCode(0, true),
                   ADC_CHANNEL_TEMPSENSOR = AdcChannelCode(17, true),
                   ADC_CHANNEL_VBAT = AdcChannelCode(18, true);
constexpr uint32_t ADC_CHANNEL_NUMBER_Pos = 26;
constexpr uint32_t AdcChannelNumber(uint32_t code) {
    return (code >> ADC_CHANNEL_NUMBER_Pos) & 0x1Fu;
}

constexpr uint32_t ADC_REGULAR_RANK_1 = 1, ADC_REGULAR_RANK_2 = 2, ADC_REGULAR_RANK_3 = 3,
                   ADC_REGULAR_RANK_4 = 4;
// Sampling times in ADC clock cycles (the SMPx codes).
constexpr uint32_t ADC_SAMPLETIME_2CYCLES_5 = 0, ADC_SAMPLETIME_6CYCLES_5 = 1,
                   ADC_SAMPLETIME_12CYCLES_5 = 2, ADC_SAMPLETIME_24CYCLES_5 = 3,
                   ADC_SAMPLETIME_47CYCLES_5 = 4, ADC_SAMPLETIME_92CYCLES_5 = 5,
                   ADC_SAMPLETIME_247CYCLES_5 = 6, ADC_SAMPLETIME_640CYCLES_5 = 7;
// Input mode; a differential channel i measures against channel i + 1.
constexpr uint32_t ADC_SINGLE_ENDED = 0x7Fu, ADC_DIFFERENTIAL_ENDED = 0x7F0000u;
constexpr uint32_t ADC_OFFSET_NONE = 0, ADC_OFFSET_1 = 1, ADC_OFFSET_2 = 2, ADC_OFFSET_3 = 3,
                   ADC_OFFSET_4 = 4;

// Handle states (bits).
constexpr uint32_t HAL_ADC_STATE_RESET = 0, HAL_ADC_STATE_READY = 1u << 0,
                   HAL_ADC_STATE_BUSY_INTERNAL = 1u << 1, HAL_ADC_STATE_TIMEOUT = 1u << 2,
                   HAL_ADC_STATE_ERROR_INTERNAL = 1u << 4, HAL_ADC_STATE_ERROR_CONFIG = 1u << 5,
                   HAL_ADC_STATE_REG_BUSY = 1u << 8, HAL_ADC_STATE_REG_EOC = 1u << 9,
                   HAL_ADC_STATE_REG_OVR = 1u << 10;

struct ADC_OversamplingTypeDef {
    uint32_t Ratio, RightBitShift, TriggeredMode, OversamplingStopReset;
};

struct ADC_InitTypeDef {
    uint32_t ClockPrescaler, Resolution, DataAlign, ScanConvMode, EOCSelection;
    FunctionalState LowPowerAutoWait, ContinuousConvMode;
    uint32_t NbrOfConversion;
    FunctionalState DiscontinuousConvMode;
    uint32_t NbrOfDiscConversion, ExternalTrigConv, ExternalTrigConvEdge;
    FunctionalState DMAContinuousRequests;
    uint32_t Overrun;
    FunctionalState OversamplingMode;
    ADC_OversamplingTypeDef Oversampling;
};

struct ADC_HandleTypeDef {
    ADC_TypeDef *Instance;
    ADC_InitTypeDef Init;
    volatile uint32_t State;
    volatile uint32_t ErrorCode;
    HAL_LockTypeDef Lock;
};

struct ADC_ChannelConfTypeDef {
    uint32_t Channel, Rank, SamplingTime, SingleDiff, OffsetNumber, Offset;
};

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef *hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef *hadc,
                                        const ADC_ChannelConfTypeDef *config);
HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef *hadc, uint32_t singleDiff);
HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef *hadc);
HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef *hadc, uint32_t timeoutMs);
uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef *hadc);

// Supplied by the firmware: the ADC's clock (and pins), called by HAL_ADC_Init on a
// handle in the reset state.
void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc);

#define __HAL_RCC_ADC_CLK_ENABLE() (RCC->AHB2ENR |= RCC_AHB2ENR_ADCEN)
#define __HAL_RCC_ADC_CLK_DISABLE() (RCC->AHB2ENR &= ~RCC_AHB2ENR_ADCEN)
