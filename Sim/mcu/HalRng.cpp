// The random number generator through its registers: set-up switches the generator on, and
// each number is taken from DR once SR.DRDY shows it, within a time-out on the HAL tick.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

constexpr uint32_t RNG_TIMEOUT_MS = 2;

void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

}  // namespace

HAL_StatusTypeDef HAL_RNG_Init(RNG_HandleTypeDef *hrng) {
    HalCall();
    if (hrng == nullptr) return HAL_ERROR;
    if (hrng->State == HAL_RNG_STATE_RESET) HAL_RNG_MspInit(hrng);
    hrng->State = HAL_RNG_STATE_BUSY;
    hrng->Instance->CR = (hrng->Instance->CR & ~RNG_CR_CED) | RNG_CR_RNGEN;  // clock check on
    hrng->State = HAL_RNG_STATE_READY;
    hrng->ErrorCode = HAL_RNG_ERROR_NONE;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RNG_GenerateRandomNumber(RNG_HandleTypeDef *hrng, uint32_t *random32bit) {
    HalCall();
    if (hrng->State != HAL_RNG_STATE_READY) return HAL_BUSY;
    hrng->State = HAL_RNG_STATE_BUSY;
    uint32_t start = HAL_GetTick();
    for (;;) {
        uint32_t sr = hrng->Instance->SR;
        if (sr & (RNG_SR_SECS | RNG_SR_CECS)) {
            hrng->ErrorCode = (sr & RNG_SR_SECS) ? HAL_RNG_ERROR_SEED : HAL_RNG_ERROR_CLOCK;
            hrng->State = HAL_RNG_STATE_ERROR;
            return HAL_ERROR;
        }
        if (sr & RNG_SR_DRDY) break;
        if (HAL_GetTick() - start > RNG_TIMEOUT_MS) {
            hrng->ErrorCode = HAL_RNG_ERROR_TIMEOUT;
            hrng->State = HAL_RNG_STATE_READY;
            return HAL_TIMEOUT;
        }
    }
    hrng->RandomNumber = hrng->Instance->DR;
    *random32bit = hrng->RandomNumber;
    hrng->State = HAL_RNG_STATE_READY;
    return HAL_OK;
}
