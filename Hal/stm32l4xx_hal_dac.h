// DAC: set-up of DAC1's two channels and writes of their 12-bit codes, used by pins 20
// and 21 in DAC mode and by the DAC output stream.
#pragma once

#include "stm32l4xx_hal_def.h"

// Channel 2's control bits are channel 1's shifted by this amount.
constexpr uint32_t DAC_CHANNEL_1 = 0x00u, DAC_CHANNEL_2 = 0x10u;
// Offsets of the data holding registers from DHR12R1 (channel 2's are 0x0C further).
constexpr uint32_t DAC_ALIGN_12B_R = 0x0u, DAC_ALIGN_12B_L = 0x4u, DAC_ALIGN_8B_R = 0x8u;

// Channel settings: each one's zero value is the plain configuration (output buffered
// to the pin, no trigger, factory trimming, no sample-and-hold).
constexpr uint32_t DAC_TRIGGER_NONE = 0, DAC_TRIGGER_SOFTWARE = DAC_CR_TSEL1 | DAC_CR_TEN1;
constexpr uint32_t DAC_OUTPUTBUFFER_ENABLE = 0, DAC_OUTPUTBUFFER_DISABLE = 2;    // MCR.MODE bit 1
constexpr uint32_t DAC_CHIPCONNECT_DISABLE = 0, DAC_CHIPCONNECT_ENABLE = 1;      // MCR.MODE bit 0
constexpr uint32_t DAC_SAMPLEANDHOLD_DISABLE = 0, DAC_SAMPLEANDHOLD_ENABLE = 4;  // MCR.MODE bit 2
constexpr uint32_t DAC_TRIMMING_FACTORY = 0, DAC_TRIMMING_USER = 1;

constexpr uint32_t HAL_DAC_STATE_RESET = 0, HAL_DAC_STATE_READY = 1, HAL_DAC_STATE_BUSY = 2,
                   HAL_DAC_STATE_ERROR = 4;

struct DAC_SampleAndHoldConfTypeDef {
    uint32_t DAC_SampleTime, DAC_HoldTime, DAC_RefreshTime;
};

struct DAC_ChannelConfTypeDef {
    uint32_t DAC_SampleAndHold, DAC_Trigger, DAC_OutputBuffer, DAC_ConnectOnChipPeripheral,
        DAC_UserTrimming, DAC_TrimmingValue;
    DAC_SampleAndHoldConfTypeDef DAC_SampleAndHoldConfig;
};

struct DAC_HandleTypeDef {
    DAC_TypeDef *Instance;
    volatile uint32_t State;
    HAL_LockTypeDef Lock;
    volatile uint32_t ErrorCode;
};

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef *hdac);
HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef *hdac,
                                        const DAC_ChannelConfTypeDef *config, uint32_t channel);
HAL_StatusTypeDef HAL_DAC_Start(DAC_HandleTypeDef *hdac, uint32_t channel);
HAL_StatusTypeDef HAL_DAC_SetValue(DAC_HandleTypeDef *hdac, uint32_t channel, uint32_t alignment,
                                   uint32_t data);

// Supplied by the firmware: the DAC's clock on and pins 20 and 21 in analog mode, called
// by HAL_DAC_Init on a handle in the reset state.
void HAL_DAC_MspInit(DAC_HandleTypeDef *hdac);

#define __HAL_RCC_DAC1_CLK_ENABLE() (RCC->APB1ENR1 |= RCC_APB1ENR1_DAC1EN)
#define __HAL_RCC_DAC1_CLK_DISABLE() (RCC->APB1ENR1 &= ~RCC_APB1ENR1_DAC1EN)
