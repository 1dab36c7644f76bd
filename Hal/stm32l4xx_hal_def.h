// Common HAL types: status codes, lock state and handle helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32l4xx.h"

enum HAL_StatusTypeDef : int { HAL_OK = 0, HAL_ERROR = 1, HAL_BUSY = 2, HAL_TIMEOUT = 3 };
enum HAL_LockTypeDef : int { HAL_UNLOCKED = 0, HAL_LOCKED = 1 };
enum FunctionalState : int { DISABLE = 0, ENABLE = 1 };

constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;
