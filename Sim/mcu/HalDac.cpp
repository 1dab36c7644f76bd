// DAC set-up and output codes through the DAC1 registers.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

// The firmware's hook; referenced weakly so that the board links before it exists.
void HAL_DAC_MspInit(DAC_HandleTypeDef *hdac) __attribute__((weak));

namespace {

void HalCall() {
    TheMcu().Charge(TheMcu().profile.halCycles);
}

// The channel constant is also the bit offset of its fields, 0 or 16, so callers check it here
// before shifting by it.
bool ValidChannel(uint32_t channel) {
    return channel == DAC_CHANNEL_1 || channel == DAC_CHANNEL_2;
}

}  // namespace

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef *hdac) {
    HalCall();
    if (!hdac || hdac->Instance != DAC1) return HAL_ERROR;
    if (hdac->State == HAL_DAC_STATE_RESET) {
        hdac->Lock = HAL_UNLOCKED;
        // An undefined weak function has a null address. The state stays RESET on this path, so a
        // later call tries the hook again.
        if (!HAL_DAC_MspInit) {
            sim::Unmodelled("HAL_DAC_Init: the firmware has no HAL_DAC_MspInit");
            return HAL_ERROR;
        }
        // The hook runs only for a handle in the RESET state; initialising a ready handle again
        // skips it.
        HAL_DAC_MspInit(hdac);
    }
    hdac->ErrorCode = 0;
    hdac->State = HAL_DAC_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef *hdac,
                                        const DAC_ChannelConfTypeDef *config, uint32_t channel) {
    HalCall();
    // All checks come before the first write, so a refused configuration leaves the handle and the
    // registers as they were. Buffer value 1 passes the range test and therefore needs a test of
    // its own.
    if (!ValidChannel(channel) ||
        (config->DAC_Trigger != DAC_TRIGGER_NONE && config->DAC_Trigger != DAC_TRIGGER_SOFTWARE) ||
        config->DAC_OutputBuffer > DAC_OUTPUTBUFFER_DISABLE || config->DAC_OutputBuffer == 1 ||
        config->DAC_ConnectOnChipPeripheral > DAC_CHIPCONNECT_ENABLE ||
        config->DAC_UserTrimming > DAC_TRIMMING_USER ||
        (config->DAC_SampleAndHold != DAC_SAMPLEANDHOLD_DISABLE &&
         config->DAC_SampleAndHold != DAC_SAMPLEANDHOLD_ENABLE)) {
        return HAL_ERROR;
    }
    DAC_TypeDef *dac = hdac->Instance;
    hdac->State = HAL_DAC_STATE_BUSY;
    if (config->DAC_SampleAndHold == DAC_SAMPLEANDHOLD_ENABLE) {
        const DAC_SampleAndHoldConfTypeDef &sh = config->DAC_SampleAndHoldConfig;
        (channel == DAC_CHANNEL_1 ? dac->SHSR1 : dac->SHSR2) = sh.DAC_SampleTime;
        // Both channels share this register: for channel 2 the mask becomes 0x03FF0000, which
        // leaves channel 1's hold time alone. The sample time above has a register per channel
        // instead.
        dac->SHHR = (dac->SHHR & ~(0x3FFu << channel)) | ((sh.DAC_HoldTime & 0x3FFu) << channel);
        dac->SHRR = (dac->SHRR & ~(0xFFu << channel)) | ((sh.DAC_RefreshTime & 0xFFu) << channel);
    }
    if (config->DAC_UserTrimming == DAC_TRIMMING_USER) {
        dac->CCR = (dac->CCR & ~(DAC_CCR_OTRIM1 << channel)) |
                   ((config->DAC_TrimmingValue & 0x1Fu) << channel);
    }
    // The output mode can change only while the channel is off: switch it off first.
    uint32_t mode =
        config->DAC_SampleAndHold | config->DAC_OutputBuffer | config->DAC_ConnectOnChipPeripheral;
    // An unchanged mode leaves a running channel on. When the mode differs, the enable bit is
    // cleared and not set again here, so HAL_DAC_Start must follow.
    if (((dac->MCR >> channel) & DAC_MCR_MODE1) != mode) {
        dac->CR = dac->CR & ~(DAC_CR_EN1 << channel);
        dac->MCR = (dac->MCR & ~(DAC_MCR_MODE1 << channel)) | (mode << channel);
    }
    // The enable bit is not in this mask, so rewriting the trigger does not stop a channel. Wave
    // generation and calibration are always switched off.
    uint32_t clear = (DAC_CR_TEN1 | DAC_CR_TSEL1 | DAC_CR_WAVE1 | DAC_CR_MAMP1 | DAC_CR_CEN1)
                     << channel;
    dac->CR = (dac->CR & ~clear) | (config->DAC_Trigger << channel);
    hdac->State = HAL_DAC_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_Start(DAC_HandleTypeDef *hdac, uint32_t channel) {
    HalCall();
    if (!ValidChannel(channel)) return HAL_ERROR;
    DAC_TypeDef *dac = hdac->Instance;
    dac->CR = dac->CR | (DAC_CR_EN1 << channel);
    // The trigger choice is read back from CR and shifted down to channel 1's position, so one
    // comparison serves both channels.
    uint32_t trigger = (dac->CR >> channel) & (DAC_CR_TEN1 | DAC_CR_TSEL1);
    if (trigger == DAC_TRIGGER_SOFTWARE) {
        // A software-triggered channel needs a trigger to move the held code to its output, so
        // starting it gives one. The shift turns offset 0 into bit 0 and offset 16 into bit 1.
        dac->SWTRIGR = DAC_SWTRIGR_SWTRIG1 << (channel >> 4);
    }
    hdac->State = HAL_DAC_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_SetValue(DAC_HandleTypeDef *hdac, uint32_t channel, uint32_t alignment,
                                   uint32_t data) {
    HalCall();
    if (!ValidChannel(channel)) return HAL_ERROR;
    DAC_TypeDef *dac = hdac->Instance;
    bool two = channel == DAC_CHANNEL_2;
    // Each alignment has its own holding register, so the code is written as given and the
    // register places the bits. An unknown alignment fails before anything is written. Neither the
    // enable bit nor the handle state is touched, so a value can be loaded before HAL_DAC_Start.
    switch (alignment) {
        case DAC_ALIGN_12B_R: (two ? dac->DHR12R2 : dac->DHR12R1) = data; break;
        case DAC_ALIGN_12B_L: (two ? dac->DHR12L2 : dac->DHR12L1) = data; break;
        case DAC_ALIGN_8B_R: (two ? dac->DHR8R2 : dac->DHR8R1) = data; break;
        default: return HAL_ERROR;
    }
    return HAL_OK;
}
