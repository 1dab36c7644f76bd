// The random number generator, used by RND (Functions).
#pragma once

#include "stm32l4xx_hal_def.h"

enum HAL_RNG_StateTypeDef : uint32_t {
    HAL_RNG_STATE_RESET = 0,  // not set up: HAL_RNG_Init calls HAL_RNG_MspInit first
    HAL_RNG_STATE_READY = 1,
    HAL_RNG_STATE_BUSY = 2,
    HAL_RNG_STATE_ERROR = 4,
};

constexpr uint32_t HAL_RNG_ERROR_NONE = 0, HAL_RNG_ERROR_TIMEOUT = 1, HAL_RNG_ERROR_SEED = 2,
                   HAL_RNG_ERROR_CLOCK = 4;

struct RNG_HandleTypeDef {
    RNG_TypeDef *Instance;
    HAL_RNG_StateTypeDef State;
    uint32_t ErrorCode;
    uint32_t RandomNumber;  // the last number generated
};

HAL_StatusTypeDef HAL_RNG_Init(RNG_HandleTypeDef *hrng);
// Waits (2 ms at most) for the next 32-bit number.
HAL_StatusTypeDef HAL_RNG_GenerateRandomNumber(RNG_HandleTypeDef *hrng, uint32_t *random32bit);

// Supplied by the firmware.
void HAL_RNG_MspInit(RNG_HandleTypeDef *hrng);
