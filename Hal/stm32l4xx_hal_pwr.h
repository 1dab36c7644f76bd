// Power control: voltage scaling and the stop mode.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint32_t PWR_REGULATOR_VOLTAGE_SCALE1 = 1, PWR_REGULATOR_VOLTAGE_SCALE2 = 2;
constexpr uint32_t PWR_STOPENTRY_WFI = 1, PWR_STOPENTRY_WFE = 2;

HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t scale);
void HAL_PWREx_EnterSTOP2Mode(uint32_t entry);
void HAL_PWR_EnableBkUpAccess(void);
